/*
 * Runs Node scripts through the shell and turns what they print into block lists. Litematic files
 * share one process, whose output is a JSON object keyed by file path; a schematic gets its own
 * process and prints plain lines. A command that fails is recorded as a test failure, yet the code
 * goes on with whatever output came.
 */
#include "support/nucleation_blocks.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace korvel::testkit {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string run(const std::string& command) {
    std::string output;
    EXPECT_EQ(run_command(command, &output), 0) << command << "\n" << output;
    return output;
}

std::string script(const char* relative) { return quoted(source_dir() / "tests" / relative); }

}  // namespace

std::string NucleationBlocks::at(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) return "";
    // For size {2, 3, 4}, place (1, 2, 3) gives (2 * 4 + 3) * 2 + 1 = 23, the last of 24 blocks.
    const auto index = static_cast<std::size_t>((y * size[2] + z) * size[0] + x);
    return index < blocks.size() ? blocks[index] : "";
}

std::vector<NucleationBlocks> nucleation_litematic_blocks(const std::vector<std::filesystem::path>& files) {
    std::string arguments;
    for (const std::filesystem::path& file : files) arguments += " " + quoted(file);
    const nlohmann::json listed = nlohmann::json::parse(
        run("node " + script("litematic/nucleation_litematic.mjs") + " " + quoted(node_modules_dir()) + " blocks" + arguments),
        nullptr, false);
    std::vector<NucleationBlocks> read(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Bad JSON parses to a discarded value instead of throwing. A file without a listing keeps
        // its default entry, so results still line up with the files.
        if (listed.is_discarded() || !listed.contains(files[i].string())) continue;
        read[i].size = listed.at(files[i].string()).at("size").get<std::array<int, 3>>();
        read[i].blocks = listed.at(files[i].string()).at("blocks").get<std::vector<std::string>>();
    }
    return read;
}

NucleationBlocks nucleation_blocks(bool litematic, const std::filesystem::path& file) {
    if (litematic) return nucleation_litematic_blocks({file}).front();
    NucleationBlocks read;
    std::istringstream lines(run("node " + script("schem_world/nucleation_schem_blocks.mjs") + " " +
                                 quoted(node_modules_dir()) + " " + quoted(file)));
    lines >> read.size[0] >> read.size[1] >> read.size[2];
    std::string line;
    // Extraction stops before the newline, so the rest of the size line is taken here; otherwise
    // an empty string would become the first block.
    std::getline(lines, line);
    while (std::getline(lines, line)) read.blocks.push_back(line);
    return read;
}

}  // namespace korvel::testkit
