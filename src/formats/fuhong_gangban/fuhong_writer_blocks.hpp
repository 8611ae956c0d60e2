#pragma once
// How the FuHong writer spells a runtime identifier (a name with an aux value,
// or a name with a state list) and the extra element its blocks carry.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "nbt/tag_compound.hpp"

namespace korvel {

class RuntimeRegistry;

struct FuHongBlockText {
    std::string name;
    std::int32_t aux = 0;
};

// Throws std::runtime_error, with the reason, for a state whose state list
// the reader would take back as another state (an add-on's string "12" read
// as a number, "a,b" cut at its comma).
FuHongBlockText fuhong_block_text(const RuntimeRegistry& registry, std::uint32_t runtime_id);
// The text before its first "[".
std::string strip_state_list(std::string text);
// Command blocks, signs and containers carry an extra element.
bool has_fuhong_extra_data(const std::string& text);
// The block entities of the blocks that carry one, by their id: what the
// writer keeps of a source's block entities.
bool fuhong_keeps_block_entity(std::string_view id);
// The extra element of one block; block_entity is null when the block has none.
nlohmann::json fuhong_extra_json(const std::string& text, const nbt::tag_compound* block_entity);

}  // namespace korvel
