/*
 * Feeds a visitor the root object's direct members by tracking depth alone, so deeper values are
 * parsed but not reported.
 */
#include "formats/community/top_level_members_sax.hpp"

#include <stdexcept>
#include <utility>

#include "formats/common/json_windowed_parse.hpp"

namespace korvel {

bool TopLevelMembersSax::key(json::string_t& name) {
    if (at_member()) key_ = name;
    return true;
}

bool TopLevelMembersSax::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw std::runtime_error(error.what());
}

bool TopLevelMembersSax::on_scalar(json value) {
    if (at_member()) visit_(key_, &value, false);
    return true;
}

bool TopLevelMembersSax::on_open(bool is_array) {
    if (depth_ == 0) root_is_object_ = !is_array;
    // Comes after root_is_object_ is set and before the depth rises: the root itself is at depth 0
    // and not visited, while a member container is still at depth 1.
    if (at_member()) visit_(key_, nullptr, is_array);
    ++depth_;
    return true;
}

bool TopLevelMembersSax::on_close() {
    --depth_;
    return true;
}

void parse_top_level_members(std::istream& input, TopLevelMembersSax& handler) {
    JsonTokenWindow window(*input.rdbuf(), AnyLengthJsonStrings{});
    parse_json_through(window, handler);
}

}  // namespace korvel
