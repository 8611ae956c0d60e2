#pragma once
// A streaming look at a JSON file's shape: the top-level keys of an object
// root, or the first, second, second-to-last and last elements of an array
// root. Fixed state whatever the file's size (the window it reads through
// bounds the nesting); no document is built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/value_types.hpp"

namespace korvel {

class JsonFormatProbe {
public:
    using json = nlohmann::json;

    enum class Kind : std::uint8_t {
        none = 0,
        null = 1,
        boolean = 2,
        integer = 3,  // signed or unsigned
        floating = 4,
        string = 5,  // binary values count as strings
        array = 6,
        object = 7,
    };

    struct Verdict {
        StructureId id = 0;
        bool decided = false;
    };

    // The SAX events of the JSON library; false stops the parse.
    bool null();
    bool boolean(bool value);
    bool number_integer(json::number_integer_t value);
    bool number_unsigned(json::number_unsigned_t value);
    bool number_float(json::number_float_t value, const json::string_t& text);
    bool string(json::string_t& value);
    bool binary(json::binary_t& value);
    bool start_object(std::size_t elements);
    bool key(json::string_t& value);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error);

    // Meaningful only after a parse that completed.
    Verdict verdict() const;

private:
    struct Container {
        Kind kind = Kind::none;
        std::string pending_key;
    };

    struct Element {
        Kind kind = Kind::none;
        bool has_name = false;
        bool name_is_string = false;
        bool has_aux = false;
        bool has_x = false;
        bool x_is_integer = false;
        bool has_y = false;
        bool y_is_integer = false;
        bool has_z = false;
        bool z_is_integer = false;
        bool has_list = false;
        bool has_start = false;
        bool has_end = false;
        bool has_xcha = false;
        bool has_ep = false;
    };

    bool scalar(Kind kind, const std::string* text);
    bool open_container(Kind kind);
    bool close_container(Kind kind);
    bool apply_value_rule(Kind kind, const std::string* text);
    void apply_root_key(const std::string& key, Kind kind, const std::string* text);
    void apply_element_key(const std::string& key, Kind kind);
    void finish_element();
    bool root_is(Kind kind) const { return root_kind_ == kind; }
    Verdict object_verdict() const;
    Verdict array_verdict() const;

    std::vector<Container> stack_;
    Kind root_kind_ = Kind::none;
    Element current_;
    Element first_;
    Element second_;
    Element previous_;
    Element last_;
    std::uint64_t element_count_ = 0;
    bool element_open_ = false;
    bool previous_valid_ = false;
    bool all_runaway_like_ = false;
    bool has_version_ = false;
    bool version_is_timebuilder_ = false;
    bool has_final_format_ = false;
    bool has_fuhong_build_ = false;
    bool has_block_calculation_pos_ = false;
    bool has_chunked_blocks_ = false;
    bool has_namespaces_ = false;
    bool has_total_blocks_ = false;
    bool has_block_ = false;
    bool has_size_ = false;
    bool has_dimensions_ = false;
    bool has_structure_ = false;
};

}  // namespace korvel
