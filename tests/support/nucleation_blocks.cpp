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
    const auto index = static_cast<std::size_t>((y * size[2] + z) * size[0] + x);
    return index < blocks.size() ? blocks[index] : "";
}

NucleationBlocks nucleation_blocks(bool litematic, const std::filesystem::path& file) {
    const std::string modules = quoted(node_modules_dir());
    NucleationBlocks read;
    if (litematic) {
        const std::string output =
            run("node " + script("litematic/nucleation_litematic.mjs") + " " + modules + " blocks " + quoted(file));
        const nlohmann::json listed = nlohmann::json::parse(output, nullptr, false);
        if (listed.is_discarded() || !listed.contains(file.string())) return read;
        read.size = listed.at(file.string()).at("size").get<std::array<int, 3>>();
        read.blocks = listed.at(file.string()).at("blocks").get<std::vector<std::string>>();
        return read;
    }
    std::istringstream lines(run("node " + script("schem_world/nucleation_schem_blocks.mjs") + " " + modules + " " + quoted(file)));
    lines >> read.size[0] >> read.size[1] >> read.size[2];
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) read.blocks.push_back(line);
    return read;
}

}  // namespace korvel::testkit
