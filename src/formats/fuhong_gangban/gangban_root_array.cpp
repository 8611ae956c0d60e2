/*
 * Turns the JSON library's parse events into whole root entries. Open containers sit on a stack of
 * frames; a finished value goes to the container on top or, when the stack is empty, to the
 * callback as the next root entry. What an entry takes is charged to an allowance that starts
 * afresh after each one. A handler that returns false stops the parse, and the text recorded by
 * then becomes the exception that parse_gangban_root_array throws.
 */
#include "formats/fuhong_gangban/gangban_root_array.hpp"

#include <istream>
#include <stdexcept>
#include <utility>

#include "blocks/bounded_json_document.hpp"
#include "formats/common/json_token_window.hpp"

namespace korvel {

RootArrayEntrySax::RootArrayEntrySax(RootEntryCallback entry_callback, std::uint64_t entry_limit)
    : entry_callback_(std::move(entry_callback)), entry_limit_(entry_limit), entry_(entry_limit) {}

RootArrayEntrySax::~RootArrayEntrySax() {
    // Frames remain here only when parsing ended inside an entry, on an error or an exception.
    for (Frame& frame : frames_) dismantle_json(frame.value);
}

bool RootArrayEntrySax::record(const char* text) {
    // The first text stays, as it names the cause. Returning false lets handlers record and stop
    // in one statement.
    if (error_.empty()) error_ = text;
    return false;
}

bool RootArrayEntrySax::value_may_start() {
    if (!root_open_) return record("root is not an array");
    if (root_closed_) return record("JSON value follows the root array");
    return true;
}

template <typename Take>
bool RootArrayEntrySax::weigh(Take take) {
    try {
        take(entry_);
        return true;
    } catch (const std::runtime_error&) {
        if (error_.empty()) {
            // next_index_ advances on delivery, so until then it is the index of the entry still
            // being built.
            error_ = "entry index " + std::to_string(next_index_) + ": element exceeds soft_memory_budget";
        }
        return false;
    }
}

bool RootArrayEntrySax::deliver(nlohmann::json&& value) {
    if (frames_.empty()) {
        // An empty stack means a root entry is complete, so the next one starts with the full
        // limit. For [[1,2],3] the callback gets [1,2] as index 0 and 3 as index 1.
        entry_ = nbt::TreeAllowance(entry_limit_);
        const std::uint64_t index = next_index_++;
        entry_callback_(index, std::move(value));
        // The std::move above is only a cast, so value still holds whatever the callback left: its
        // own entry, one swapped in, or null after a move.
        keep_for_reuse(std::move(value));
        return true;
    }
    Frame& frame = frames_.back();
    if (frame.value.is_array()) {
        auto& elements = frame.value.get_ref<nlohmann::json::array_t&>();
        // Room is charged before push_back, so on refusal value is still whole and can be
        // dismantled here.
        if (weigh([&](nbt::TreeAllowance& entry) { entry.make_room_for_one(elements); })) {
            elements.push_back(std::move(value));
            return true;
        }
        // A refused container goes value by value, as the rest of the entry does.
        dismantle_json(value);
        return false;
    }
    if (!frame.has_key) return record("object value is missing its key");
    // A repeated key replaces the earlier value, so the last one wins; the bytes charged for the
    // earlier one stay counted until the entry ends.
    frame.value[frame.key] = std::move(value);
    frame.key.clear();
    frame.has_key = false;
    return true;
}

void RootArrayEntrySax::keep_for_reuse(nlohmann::json&& entry) {
    if (!entry.is_array()) return dismantle_json(entry);
    auto& elements = entry.get_ref<nlohmann::json::array_t&>();
    for (nlohmann::json& element : elements) {
        if (element.is_structured()) dismantle_json(element);
    }
    // clear() keeps the vector's capacity, which is the storage the next entry array is built in.
    elements.clear();
    spare_entry_ = std::move(entry);
}

nlohmann::json RootArrayEntrySax::take_entry_array() {
    if (!spare_entry_.is_array()) return nlohmann::json::array();
    // Moving leaves spare_entry_ null, so the same storage is not handed out twice.
    return std::move(spare_entry_);
}

bool RootArrayEntrySax::scalar(nlohmann::json&& value, std::uint64_t heap_bytes) {
    if (!value_may_start()) return false;
    if (!weigh([&](nbt::TreeAllowance& entry) { entry.take(heap_bytes); })) return false;
    return deliver(std::move(value));
}

bool RootArrayEntrySax::null() { return scalar(nlohmann::json(nullptr), 0); }

bool RootArrayEntrySax::boolean(bool value) { return scalar(nlohmann::json(value), 0); }

bool RootArrayEntrySax::number_integer(number_integer_t value) { return scalar(nlohmann::json(value), 0); }

bool RootArrayEntrySax::number_unsigned(number_unsigned_t value) { return scalar(nlohmann::json(value), 0); }

bool RootArrayEntrySax::number_float(number_float_t value, const string_t&) {
    return scalar(nlohmann::json(value), 0);
}

bool RootArrayEntrySax::string(string_t& value) {
    // Measured before the move below empties the string.
    const std::uint64_t bytes = json_string_bytes(value);
    return scalar(nlohmann::json(std::move(value)), bytes);
}

bool RootArrayEntrySax::binary(binary_t& value) {
    nlohmann::json held(std::move(value));
    const std::uint64_t bytes = json_document_bytes(held);
    return scalar(std::move(held), bytes);
}

bool RootArrayEntrySax::start_object(std::size_t) {
    if (!value_may_start()) return false;
    if (!weigh([](nbt::TreeAllowance& entry) { entry.take(json_container_bytes(nlohmann::json::value_t::object)); })) {
        return false;
    }
    frames_.push_back(Frame{nlohmann::json::object(), {}, false});
    return true;
}

bool RootArrayEntrySax::key(string_t& value) {
    if (frames_.empty() || !frames_.back().value.is_object()) return record("object key appears outside an object");
    // Charges the member itself; its value is charged separately when it arrives.
    if (!weigh([&](nbt::TreeAllowance& entry) { entry.take(json_member_bytes(value)); })) return false;
    frames_.back().key = value;
    frames_.back().has_key = true;
    return true;
}

bool RootArrayEntrySax::end_object() {
    if (frames_.empty() || !frames_.back().value.is_object()) return record("mismatched object terminator");
    // The frame is popped before delivery because deliver() takes the top frame as the parent, and
    // an empty stack as the end of a root entry.
    nlohmann::json value = std::move(frames_.back().value);
    frames_.pop_back();
    return deliver(std::move(value));
}

bool RootArrayEntrySax::start_array(std::size_t) {
    // The first bracket opens the root, which gets no frame and no charge. That is why an empty
    // stack means root level everywhere else.
    if (!root_open_) {
        root_open_ = true;
        return true;
    }
    if (root_closed_) return record("JSON value follows the root array");
    // Only an array that is itself a root entry reuses the spare storage; nested arrays start new.
    nlohmann::json array = frames_.empty() ? take_entry_array() : nlohmann::json::array();
    if (!weigh([&](nbt::TreeAllowance& entry) { entry.take(json_document_bytes(array)); })) return false;
    frames_.push_back(Frame{std::move(array), {}, false});
    return true;
}

bool RootArrayEntrySax::end_array() {
    // With no container open, the bracket can only close the root, and only once.
    if (frames_.empty()) {
        if (root_open_ && !root_closed_) {
            root_closed_ = true;
            return true;
        }
        return record("mismatched array terminator");
    }
    if (!frames_.back().value.is_array()) return record("mismatched array terminator");
    nlohmann::json value = std::move(frames_.back().value);
    frames_.pop_back();
    return deliver(std::move(value));
}

bool RootArrayEntrySax::parse_error(std::size_t position, const std::string&,
                                    const nlohmann::detail::exception& error) {
    // Overwrites any earlier text, unlike record().
    error_ = "JSON parse error at byte " + std::to_string(position) + ": " + error.what();
    return false;
}

void parse_gangban_root_array(std::istream& input, RootEntryCallback entry_callback, std::uint64_t entry_limit) {
    RootArrayEntrySax handler(std::move(entry_callback), entry_limit);
    JsonTokenWindow limited(*input.rdbuf(), entry_limit);
    std::istream limited_input(&limited);
    // The final true makes the parse strict, so anything but whitespace after the root array is an
    // error.
    const bool parsed = nlohmann::json::sax_parse(limited_input, &handler, nlohmann::json::input_format_t::json, true);
    if (!parsed) {
        throw std::runtime_error(handler.sax_error_text().empty() ? "cannot parse GangBan root array"
                                                                  : handler.sax_error_text());
    }
    if (!handler.sax_error_text().empty()) throw std::runtime_error(handler.sax_error_text());
    if (!handler.completed()) throw std::runtime_error("root array is incomplete");
}

}  // namespace korvel
