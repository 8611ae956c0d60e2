#pragma once
// A SAX pass over a JSON document that reports each member of an object root
// (its key, and its value when a scalar) and builds nothing, whatever the
// nesting below.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "formats/community/json_value_events.hpp"

namespace korvel {

class TopLevelMembersSax : public JsonValueEvents<TopLevelMembersSax> {
public:
    using json = nlohmann::json;
    // (key, the value when it is a scalar or null for a container, whether a container is an array)
    using Visit = std::function<void(const std::string& key, json* scalar, bool is_array)>;

    explicit TopLevelMembersSax(Visit visit) : visit_(std::move(visit)) {}

    bool root_is_object() const { return root_is_object_; }

    bool key(json::string_t& name);
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error);

private:
    bool at_member() const { return depth_ == 1 && root_is_object_; }
    friend class JsonValueEvents<TopLevelMembersSax>;
    bool on_scalar(json value);
    bool on_open(bool is_array);
    bool on_close();

    Visit visit_;
    bool root_is_object_ = false;
    std::uint64_t depth_ = 0;
    std::string key_;
};

// One strict parse of a text through the handler.
inline void parse_top_level_members(std::string_view text, TopLevelMembersSax& handler) {
    nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
}

// The same over a stream, through a token window that cuts runs of blanks and
// numbers but passes strings whole: member values are texts of any size.
void parse_top_level_members(std::istream& input, TopLevelMembersSax& handler);

}  // namespace korvel
