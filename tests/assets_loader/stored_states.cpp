/*
 * Collects block states from worlds and structure files by running external tools and turning what
 * they yield into BlockState values. The world path unpacks the archive, lets a Python script fill
 * a folder with payload files and decodes each payload's palette here; the structure path hands
 * all files to one Node script and parses the JSON it prints. Both return an empty vector when a
 * command exits non-zero, so a caller that needs data has to check for that. Bad JSON or an
 * unexpected type name throws instead.
 */
#include "stored_states.hpp"

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"
#include "support/test_support.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace korvel::assets_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Type = BlockStatePropertyType;

// Single quotes keep spaces and dollar signs literal in the command line; the path itself must
// hold no single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

BlockState from_world_library(const Delvane::BlockState& stored) {
    BlockState state{stored.name, {}, stored.version};
    for (const Delvane::BlockState::Property& property : stored.states) {
        // The cast carries the number over unchanged, so both enums have to number their property
        // types alike.
        const auto type = static_cast<Type>(property.type);
        state.states.push_back(BlockStateProperty{
            property.name, type, type == Type::string_value ? property.text : std::to_string(property.number)});
    }
    return state;
}

}  // namespace

std::vector<BlockState> world_palette_states(const fs::path& archive) {
    testkit::TempDir dir;
    const fs::path unpacked = dir / "world";
    const fs::path values = dir / "values";
    const fs::path reader = testkit::source_dir() / "tests" / "world_storage" / "extract_subchunks.py";
    std::string output;
    if (testkit::run_command("unzip -q " + quoted(archive) + " -d " + quoted(unpacked), &output) != 0 ||
        testkit::run_command("python3 " + quoted(reader) + " " + quoted(unpacked / "db") + " " + quoted(values),
                             &output) != 0) {
        return {};
    }
    // Keyed by the versioned key, a state found in many subchunks is kept once, and the result
    // comes out in key order instead of the unspecified order of the directory listing.
    std::map<std::string, BlockState> distinct;
    for (const auto& entry : fs::directory_iterator(values)) {
        const std::vector<std::uint8_t> payload = testkit::read_file_bytes(entry.path());
        for (const Delvane::BlockState& stored : Delvane::detail::decodeSubChunkPalette(payload).palette) {
            BlockState state = from_world_library(stored);
            // std::move is only a cast here and emplace takes references, so the key is built
            // while state is still whole.
            distinct.emplace(block_state_versioned_key(state), std::move(state));
        }
    }
    std::vector<BlockState> states;
    for (auto& [key, state] : distinct) states.push_back(std::move(state));
    return states;
}

std::vector<BlockState> structure_palette_states(const std::vector<fs::path>& files) {
    static const std::map<std::string, Type> kTypes = {{"byte", Type::byte_value},
                                                       {"short", Type::short_value},
                                                       {"int", Type::int_value},
                                                       {"long", Type::long_value},
                                                       {"string", Type::string_value}};
    std::string command = "node " + quoted(testkit::source_dir() / "tests" / "assets_loader" / "structure_palettes.js");
    for (const fs::path& file : files) command += " " + quoted(file);
    std::string output;
    if (testkit::run_command(command, &output) != 0) return {};
    std::vector<BlockState> states;
    for (const json& entry : json::parse(output)) {
        BlockState state{entry.at("name").get<std::string>(), {}, entry.at("version").get<std::int32_t>()};
        for (const auto& [name, property] : entry.at("states").items()) {
            state.states.push_back(BlockStateProperty{name, kTypes.at(property.at("type").get<std::string>()),
                                                      property.at("value").get<std::string>()});
        }
        states.push_back(std::move(state));
    }
    return states;
}

}  // namespace korvel::assets_test
