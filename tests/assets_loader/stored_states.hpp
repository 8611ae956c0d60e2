#pragma once
// Block states as the game stored them in real files, read by other paths than
// the library's format readers: worlds through an independent table reader and
// the payload palette decoder, MCStructure files through prismarine-nbt.
#include <filesystem>
#include <vector>

#include "blocks/block_state.hpp"

namespace korvel::assets_test {

// The distinct palette states of every overworld subchunk of an .mcworld archive.
// Empty when the archive cannot be unpacked or read.
std::vector<BlockState> world_palette_states(const std::filesystem::path& archive);

// The palette states of MCStructure files, in file and palette order; empty when
// they cannot be read.
std::vector<BlockState> structure_palette_states(const std::vector<std::filesystem::path>& files);

}  // namespace korvel::assets_test
