/*
 * Sorts a JSON document into a format id from the order, depth and keys of its SAX events. Value
 * events go through scalar or open_container into apply_value_rule, which sets a flag for a known
 * root key or fills current_ for an element of an array root. finish_element then files that
 * element into the first, second, previous and last slots. verdict reads only what was gathered,
 * so the events must have ended first. Nothing resets the state, so one probe serves one document.
 */
#include "api/json_format_probe.hpp"

#include <limits>

#include "core/format_ids.hpp"

namespace korvel {
namespace {

// Keys longer than every key the rules look at can never match one, so they
// are kept as empty text and a huge key costs no memory here.
constexpr std::size_t kLongestInterestingKey = 32;

bool is_number(JsonFormatProbe::Kind kind) {
    return kind == JsonFormatProbe::Kind::integer || kind == JsonFormatProbe::Kind::floating;
}

}  // namespace

bool JsonFormatProbe::null() { return scalar(Kind::null, nullptr); }
bool JsonFormatProbe::boolean(bool) { return scalar(Kind::boolean, nullptr); }
bool JsonFormatProbe::number_integer(json::number_integer_t) { return scalar(Kind::integer, nullptr); }
bool JsonFormatProbe::number_unsigned(json::number_unsigned_t) { return scalar(Kind::integer, nullptr); }
bool JsonFormatProbe::number_float(json::number_float_t, const json::string_t&) {
    return scalar(Kind::floating, nullptr);
}
bool JsonFormatProbe::string(json::string_t& value) { return scalar(Kind::string, &value); }

bool JsonFormatProbe::binary(json::binary_t&) {
    static const std::string empty;
    return scalar(Kind::string, &empty);
}

bool JsonFormatProbe::start_object(std::size_t) { return open_container(Kind::object); }
bool JsonFormatProbe::start_array(std::size_t) { return open_container(Kind::array); }
bool JsonFormatProbe::end_object() { return close_container(Kind::object); }
bool JsonFormatProbe::end_array() { return close_container(Kind::array); }

// The key waits on the innermost object until its value event, where apply_value_rule consumes it.
bool JsonFormatProbe::key(json::string_t& value) {
    if (stack_.empty() || stack_.back().kind != Kind::object) return false;
    // The longest key tested below, FuHongBuild_FinalFormat, has 23 bytes. A new rule with a key
    // above the limit would never match.
    if (value.size() <= kLongestInterestingKey) {
        stack_.back().pending_key = value;
    } else {
        stack_.back().pending_key.clear();
    }
    return true;
}

// Flags gathered before the error stay set, so the caller must check that the parse succeeded
// before using verdict.
bool JsonFormatProbe::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
}

bool JsonFormatProbe::scalar(Kind kind, const std::string* text) {
    if (stack_.empty()) {
        if (root_kind_ != Kind::none) return false;
        root_kind_ = kind;
        return true;
    }
    if (!apply_value_rule(kind, text)) return false;
    // A scalar has no end event, so one lying directly in the root array is complete here.
    if (root_is(Kind::array) && stack_.size() == 1) finish_element();
    return true;
}

bool JsonFormatProbe::open_container(Kind kind) {
    if (stack_.empty()) {
        if (root_kind_ != Kind::none) return false;
        root_kind_ = kind;
    } else if (!apply_value_rule(kind, nullptr)) {
        return false;
    }
    // Pushed only after the value rule has run: the rule looks at stack_.back() as the parent, and
    // would otherwise find the new container itself.
    stack_.push_back(Container{kind, std::string()});
    return true;
}

bool JsonFormatProbe::close_container(Kind kind) {
    if (stack_.empty() || stack_.back().kind != kind) return false;
    const std::size_t depth_before = stack_.size();
    stack_.pop_back();
    // Depth 2 is the root array plus one element. In [{"a":[1]}] the inner array closes at depth 3
    // and leaves the element open; the object closes at 2 and finishes it.
    if (root_is(Kind::array) && depth_before == 2) finish_element();
    return true;
}

bool JsonFormatProbe::apply_value_rule(Kind kind, const std::string* text) {
    if (root_is(Kind::array) && stack_.size() == 1) {
        if (element_open_) return false;
        current_ = Element{};
        current_.kind = kind;
        element_open_ = true;
        return true;
    }
    Container& inner = stack_.back();
    // Values inside a nested array have no key, so there is nothing to match.
    if (inner.kind != Kind::object) return true;
    // Taken at whatever depth, so that a key is used for one value only; the clear is needed
    // because a moved-from string has unspecified content.
    const std::string key = std::move(inner.pending_key);
    inner.pending_key.clear();
    // Only depth 1 of an object root or depth 2 of an array root counts: {"a":{"size":1}} does not
    // set has_size_.
    if (root_is(Kind::object) && stack_.size() == 1) {
        apply_root_key(key, kind, text);
    } else if (root_is(Kind::array) && stack_.size() == 2 && element_open_) {
        apply_element_key(key, kind);
    }
    return true;
}

void JsonFormatProbe::apply_root_key(const std::string& key, Kind kind, const std::string* text) {
    if (key == "version") {
        has_version_ = true;
        // With a repeated "version" the last one decides this flag, while the other root flags,
        // once set, stay set whatever the value's kind.
        version_is_timebuilder_ = kind == Kind::string && text != nullptr && *text == "TimeBuilder";
    } else if (key == "FuHongBuild_FinalFormat") {
        has_final_format_ = true;
    } else if (key == "FuHongBuild") {
        has_fuhong_build_ = true;
    } else if (key == "BlockCalculationPos") {
        has_block_calculation_pos_ = true;
    } else if (key == "chunkedBlocks") {
        has_chunked_blocks_ = true;
    } else if (key == "namespaces") {
        has_namespaces_ = true;
    } else if (key == "totalBlocks") {
        has_total_blocks_ = true;
    } else if (key == "block") {
        has_block_ = true;
    } else if (key == "size") {
        has_size_ = true;
    } else if (key == "dimensions") {
        has_dimensions_ = true;
    } else if (key == "structure") {
        has_structure_ = true;
    }
}

void JsonFormatProbe::apply_element_key(const std::string& key, Kind kind) {
    const bool integer = kind == Kind::integer;
    if (key == "name") {
        current_.has_name = true;
        current_.name_is_string = kind == Kind::string;
    } else if (key == "aux") {
        current_.has_aux = true;
    } else if (key == "x") {
        current_.has_x = true;
        current_.x_is_integer = integer;
    } else if (key == "y") {
        current_.has_y = true;
        current_.y_is_integer = integer;
    } else if (key == "z") {
        current_.has_z = true;
        current_.z_is_integer = integer;
    } else if (key == "list") {
        current_.has_list = true;
    } else if (key == "start") {
        current_.has_start = true;
    } else if (key == "end") {
        current_.has_end = true;
    } else if (key == "xcha") {
        current_.has_xcha = true;
    } else if (key == "ep") {
        current_.has_ep = true;
    }
}

void JsonFormatProbe::finish_element() {
    if (!element_open_) return;
    const Element& e = current_;
    // {"name":"a","x":1,"y":2,"z":3} qualifies; "x":1.5 does not, and one such element clears
    // all_runaway_like_ for the whole array.
    const bool runaway_like = e.kind == Kind::object && e.has_name && e.name_is_string && e.has_x && e.x_is_integer &&
                              e.has_y && e.y_is_integer && e.has_z && e.z_is_integer;
    if (element_count_ == 0) {
        first_ = current_;
        all_runaway_like_ = runaway_like;
    } else {
        all_runaway_like_ = all_runaway_like_ && runaway_like;
    }
    if (element_count_ == 1) second_ = current_;
    // last_ must be saved before it is overwritten. After [a,b,c], first_ is a, second_ and
    // previous_ are b, and last_ is c.
    previous_ = last_;
    previous_valid_ = element_count_ > 0;
    last_ = current_;
    // Saturates, since a wrap to 0 would make a later element overwrite first_.
    if (element_count_ < std::numeric_limits<std::uint64_t>::max()) ++element_count_;
    current_ = Element{};
    element_open_ = false;
}

JsonFormatProbe::Verdict JsonFormatProbe::verdict() const {
    if (root_is(Kind::object)) return object_verdict();
    if (root_is(Kind::array)) return array_verdict();
    return Verdict{};
}

// The first match wins, so the order is the precedence: a root with both "FuHongBuild" and
// "totalBlocks" is reported as FuHong.
JsonFormatProbe::Verdict JsonFormatProbe::object_verdict() const {
    if (version_is_timebuilder_) return {kTimeBuilderV1Id, true};
    if (has_final_format_) return {kFuHongV2Id, true};
    if (has_fuhong_build_) return {has_block_calculation_pos_ ? kFuHongV3Id : kFuHongV4Id, true};
    if (has_chunked_blocks_ && has_namespaces_) return {kMianYangV1Id, true};
    if (has_total_blocks_) return {kQingXuV1Id, true};
    if (has_block_ && has_version_) return {kTimeBuilderV1Id, true};
    if ((has_size_ || has_dimensions_) && has_structure_) return {kCovStructureId, true};
    return Verdict{};
}

JsonFormatProbe::Verdict JsonFormatProbe::array_verdict() const {
    const std::uint64_t n = element_count_;
    if (n == 0) return Verdict{};
    // With a single element first_ and last_ are the same, so [[1]] is decided here too.
    if (first_.kind == Kind::array && last_.kind == Kind::array) return {kGangBanV6Id, true};
    if (n >= 2 && is_number(first_.kind) && previous_valid_ && previous_.kind == Kind::object && previous_.has_ep &&
        last_.kind == Kind::array) {
        return {kGangBanV5Id, true};
    }
    if (first_.kind != Kind::object) return Verdict{};
    // Comes before the "aux" test, so elements that carry "aux" still give RunAway when each has a
    // string name and integer coordinates.
    if (all_runaway_like_) return {kRunAwayId, true};
    if (first_.has_name && first_.has_aux && first_.has_x && first_.has_y && first_.has_z) return {kFuHongV1Id, true};
    if (n < 2) return Verdict{};
    if (last_.kind == Kind::object && last_.has_list) {
        // Only the second-to-last element separates the two ids; with n equal to 2 that is first_
        // itself.
        const bool ranged =
            previous_valid_ && previous_.kind == Kind::object && previous_.has_start && previous_.has_end;
        return {ranged ? kGangBanV1Id : kGangBanV2Id, true};
    }
    if (first_.has_xcha) {
        if (second_.kind == Kind::string) return {kGangBanV3Id, true};
        if (second_.kind == Kind::array) return {kGangBanV4Id, true};
    }
    return Verdict{};
}

}  // namespace korvel
