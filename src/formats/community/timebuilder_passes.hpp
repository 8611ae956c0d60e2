#pragma once
// The streaming passes of the TimeBuilder reader: one SAX handler that keeps
// only what its pass needs (the header, the entry list, or the positions of
// the counting "pos" arrays) and drops every other value unbuilt.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"
#include "formats/community/json_value_events.hpp"

namespace korvel {

struct TimeBuilderHeader {
    bool root_is_object = false;
    nlohmann::json version;  // the last "version": a scalar copy, null for a container
    std::uint64_t block_count = 0;
    bool block_is_array = false;
};

struct TimeBuilderEntry {
    nlohmann::json name;  // containers are kept as empty ones
    nlohmann::json aux;
    bool has_name = false;
    bool has_aux = false;
    bool has_pos = false;
    bool pos_is_array = false;
    std::uint64_t pos_count = 0;
    std::uint32_t runtime_id = 0;
};

struct TimeBuilderBounds {
    bool seen = false;
    BlockPos min;
    BlockPos max;
};

enum class TimeBuilderPass { header, entries, positions };

// One valid position of entry `entry`; throws to stop the pass.
using TimeBuilderPositionSink = std::function<void(std::size_t entry, BlockPos position)>;

class TimeBuilderSax : public JsonValueEvents<TimeBuilderSax> {
public:
    using json = nlohmann::json;

    // The entries pass keeps its entries, their names and data values within kept_limit bytes.
    TimeBuilderSax(TimeBuilderPass pass, TimeBuilderHeader& header, std::vector<TimeBuilderEntry>& entries,
                   TimeBuilderPositionSink sink = {},
                   std::uint64_t kept_limit = std::numeric_limits<std::uint64_t>::max());

    bool key(json::string_t& name);
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error);

    // Object elements of the counting "block" array met in this pass.
    std::size_t entries_opened() const { return entries_opened_; }

private:
    enum class Role : std::uint8_t { none, root, block_array, entry, pos_array, position };
    struct Frame {
        bool is_array = false;
        Role role = Role::none;
        std::string member;
        std::uint64_t items = 0;       // elements begun so far (arrays)
        std::size_t entry = 0;         // entry and pos_array frames
        std::uint64_t pos_seen = 0;    // "pos" members so far (entry frames)
        std::vector<json> first_items;  // position frames: up to three items
    };

    friend class JsonValueEvents<TimeBuilderSax>;
    bool on_scalar(json value);
    bool on_open(bool is_array);
    bool on_close();
    struct Opened {
        Role role = Role::none;
        std::size_t entry = 0;
    };
    // A value begins under the top frame; gives the role of a new container.
    Opened begin_value(const json* scalar_value, bool is_array);
    Opened begin_in_root(const std::string& member, const json* scalar_value, bool is_array);
    Opened begin_in_block_array(std::uint64_t item, const json* scalar_value, bool is_array);
    Opened begin_in_entry(Frame& entry, const json* scalar_value, bool is_array);
    void finish_position(const Frame& position);
    // A name or data value kept as text is counted with its entry.
    void keep_text(const json* scalar_value);

    TimeBuilderPass pass_;
    TimeBuilderHeader& header_;
    std::vector<TimeBuilderEntry>& entries_;
    TimeBuilderPositionSink sink_;
    std::vector<Frame> frames_;
    std::uint64_t block_seen_ = 0;
    std::size_t entries_opened_ = 0;
    KeptBytes kept_{"block entries"};
};

// Prefixes a failure of entry `index` with "block entry <index>: ".
[[noreturn]] void throw_entry_failure(std::size_t index, const std::string& message);

}  // namespace korvel
