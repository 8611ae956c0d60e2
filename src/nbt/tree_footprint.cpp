#include "nbt/tree_footprint.hpp"

namespace nbt {

std::string tree_budget_message(std::uint64_t max_tree_bytes) {
    return "NBT tag tree exceeds soft_memory_budget (" + std::to_string(max_tree_bytes) + " bytes)";
}

}  // namespace nbt
