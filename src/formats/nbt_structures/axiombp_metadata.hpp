#pragma once
// The uncompressed NBT metadata at the front of a blueprint.
#include <cstdint>
#include <filesystem>
#include <string>

namespace korvel {

// The root compound, big-endian with an empty name: the output's stem as the
// name, "Korvel" as the author, the block count and whether air is left.
std::string build_axiom_metadata(const std::filesystem::path& output, std::uint64_t non_air_count, bool contains_air);

}  // namespace korvel
