#include "blocks/unknown_block.hpp"

#include <string>

namespace korvel {

std::uint32_t unknown_block_runtime_id(RuntimeRegistry& registry) {
    if (const auto found = registry.find_runtime_id_by_name(kUnknownBlockName, {})) return *found;
    return registry.get_or_assign_runtime_id(BlockState{std::string(kUnknownBlockName), {}, 0});
}

}  // namespace korvel
