#pragma once
// What nucleation, a Litematic and Schem reader apart from ours, finds at
// every place of a file: the tests' independent reading of Java outputs.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testkit {

// Every place of the file's box, y outermost, z, x fastest, as
// name[key=value,...] with sorted keys.
struct NucleationBlocks {
    std::array<int, 3> size{};
    std::vector<std::string> blocks;

    // Empty outside the box.
    std::string at(int x, int y, int z) const;
};

// A Litematic file when `litematic`, else a Sponge schematic; a failed read
// fails the calling test and gives no blocks.
NucleationBlocks nucleation_blocks(bool litematic, const std::filesystem::path& file);

// Litematic files in one run of nucleation, in the order given.
std::vector<NucleationBlocks> nucleation_litematic_blocks(const std::vector<std::filesystem::path>& files);

}  // namespace korvel::testkit
