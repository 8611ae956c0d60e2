#pragma once
// A JSON document whose root is an array, read one root entry at a time: each
// entry is built whole, handed with its index to a callback and forgotten, so
// memory is bounded by the largest entry, never by the document. The callback
// may move the entry away; what it leaves is reused. An entry counts what it
// takes as a counted JSON document does, its arrays' storage as allocated.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nbt/tree_footprint.hpp"

namespace korvel {

using RootEntryCallback = std::function<void(std::uint64_t index, nlohmann::json&& entry)>;

// Bytes an entry may weigh while it is built when the caller sets no limit.
inline constexpr std::uint64_t kUnlimitedEntryBytes = std::numeric_limits<std::uint64_t>::max();

class RootArrayEntrySax : public nlohmann::json_sax<nlohmann::json> {
public:
    // An entry weighing more than entry_limit bytes stops the parse with a message naming it.
    explicit RootArrayEntrySax(RootEntryCallback entry_callback, std::uint64_t entry_limit = kUnlimitedEntryBytes);
    // What is left of an entry goes value by value, as every entry does.
    ~RootArrayEntrySax() override;
    RootArrayEntrySax(const RootArrayEntrySax&) = delete;
    RootArrayEntrySax& operator=(const RootArrayEntrySax&) = delete;

    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t& value) override;
    bool start_object(std::size_t elements) override;
    bool key(string_t& value) override;
    bool end_object() override;
    bool start_array(std::size_t elements) override;
    bool end_array() override;
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override;

    const std::string& sax_error_text() const { return error_; }
    // The root array was opened and closed, and no container is left open.
    bool completed() const { return root_open_ && root_closed_ && frames_.empty(); }

private:
    struct Frame {
        nlohmann::json value;
        std::string key;
        bool has_key = false;
    };

    bool record(const char* text);
    // Where a value or container may begin: inside the open root array.
    bool value_may_start();
    bool deliver(nlohmann::json&& value);
    // An entry array the callback left in place is emptied and kept: the
    // next entry array is built in its storage, so a stream of millions of
    // small entries does not allocate and free each one; the storage counts
    // in the entry built in it.
    void keep_for_reuse(nlohmann::json&& entry);
    nlohmann::json take_entry_array();
    // heap_bytes: what the value holds beyond its slot.
    bool scalar(nlohmann::json&& value, std::uint64_t heap_bytes);
    // Counts part of the entry being built; false (recorded) past the limit.
    template <typename Take>
    bool weigh(Take take);

    RootEntryCallback entry_callback_;
    std::vector<Frame> frames_;
    std::uint64_t next_index_ = 0;
    bool root_open_ = false;
    bool root_closed_ = false;
    std::string error_;
    std::uint64_t entry_limit_;
    nbt::TreeAllowance entry_;
    nlohmann::json spare_entry_;
};

// One strict parse of the stream; throws std::runtime_error with the first
// recorded text (a parse error of the JSON library always wins). The
// callback's own exceptions pass through unchanged.
void parse_gangban_root_array(std::istream& input, RootEntryCallback entry_callback,
                              std::uint64_t entry_limit = kUnlimitedEntryBytes);

}  // namespace korvel
