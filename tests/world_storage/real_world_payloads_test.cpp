// Cross-check against worlds saved by the game: their subchunk values, read
// by an independent table reader (extract_subchunks.py), decode to palettes of
// real block names (minecraft-data's Bedrock block lists), agree between the
// layer and palette decoders, and survive our re-encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "fake_registry.hpp"
#include "support/test_support.hpp"
#include "test_bytes.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel::testkit;

// Merges the block names of both game versions, with the prefix that palette entries carry. A
// missing list is passed over, and the set is empty only if neither gives a name, which makes the
// test skip itself.
std::set<std::string> bedrockBlockNames() {
    std::set<std::string> names;
    const fs::path data = node_modules_dir() / "minecraft-data" / "minecraft-data" / "data" / "bedrock";
    for (const char* version : {"1.16.201", "1.21.70"}) {
        std::ifstream in(data / version / "blocks.json");
        if (!in) continue;
        for (const auto& block : nlohmann::json::parse(in)) names.insert("minecraft:" + block.at("name").get<std::string>());
    }
    return names;
}

// Extracts the world's overworld subchunk values into dir/values, one file per key.
std::vector<fs::path> extractPayloads(const fs::path& world, const TempDir& dir) {
    // Unpacks the world, then lets the script write the values. If either command fails, the
    // result is empty and the caller's check on the number of files reports it.
    const fs::path unpacked = dir / "world";
    fs::create_directories(unpacked);
    std::string output;
    if (run_command("unzip -q '" + world.string() + "' -d '" + unpacked.string() + "'", &output) != 0) return {};
    const fs::path script = source_dir() / "tests" / "world_storage" / "extract_subchunks.py";
    if (run_command("python3 '" + script.string() + "' '" + (unpacked / "db").string() + "' '" +
                        (dir / "values").string() + "'",
                    &output) != 0) {
        return {};
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "values")) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes a failing run stop at the same file each time.
    std::sort(files.begin(), files.end());
    return files;
}

// The file name holds the key in hexadecimal, so characters 18 and 19 are its tenth byte, a signed
// subchunk y. "fc" is read as 252 and becomes -4.
std::int32_t subChunkYOfFile(const fs::path& file) {
    return static_cast<std::int8_t>(std::stoi(file.stem().string().substr(18, 2), nullptr, 16));
}

class RealWorldPayloads : public ::testing::TestWithParam<const char*> {};

TEST_P(RealWorldPayloads, DecodeToRealBlocksAndRoundTrip) {
    const fs::path world = fixtures_dir() / "worlds" / GetParam();
    KORVEL_REQUIRE_FIXTURE(world);
    const std::set<std::string> known = bedrockBlockNames();
    if (known.empty()) GTEST_SKIP() << "minecraft-data block lists missing";
    TempDir dir;
    const std::vector<fs::path> files = extractPayloads(world, dir);
    // Guards against a failed or nearly empty extraction, with which the loop below would prove
    // little.
    ASSERT_GT(files.size(), 100u);

    FakeRegistry registry;
    std::set<std::string> seen;
    for (const fs::path& file : files) {
        const Bytes payload = read_file_bytes(file);
        auto decoded = Delvane::decodeSubChunkPayload(payload, Delvane::SubChunkEncoding::disk,
                                                      korvel::kLowestBlockY, korvel::kHighestBlockY);
        ASSERT_TRUE(decoded.ok) << file << ": " << decoded.error;
        // The second decoder gives names and indices without runtime ids. Its indices are in
        // library order like the layers, so both can be compared at the same i.
        const auto form = Delvane::detail::decodeSubChunkPalette(payload);
        for (const auto& state : form.palette) {
            EXPECT_TRUE(known.count(state.name)) << file << ": " << state.name;
            seen.insert(state.name);
        }
        const auto& layers = decoded.value.layers();
        for (std::size_t i = 0; i < Delvane::kSubChunkBlockCount; ++i) {
            ASSERT_EQ(registry.stateOf(layers[0][i])->name, form.palette[form.indices[i]].name) << file << " " << i;
        }

        const std::int32_t y = subChunkYOfFile(file);
        // The encoder takes an index counted from the bottom of the world, which is at block -64
        // or subchunk -4. Thus y -4 is index 0 and y 0 is index 4.
        auto encoded = Delvane::encodeSubChunkPayload(decoded.value, Delvane::SubChunkEncoding::disk, y + 4);
        ASSERT_TRUE(encoded.ok) << encoded.error;
        EXPECT_EQ(static_cast<std::int8_t>(encoded.value[2]), y);
        auto again = Delvane::decodeSubChunkPayload(encoded.value, Delvane::SubChunkEncoding::disk,
                                                    korvel::kLowestBlockY, korvel::kHighestBlockY);
        ASSERT_TRUE(again.ok) << again.error;
        // The encoder drops air layers at the end but keeps the first layer, so the same is done
        // to a copy of the decoded layers before comparing.
        std::vector<Delvane::BlockLayer> expected = layers;
        while (expected.size() > 1 && expected.back() == Delvane::BlockLayer(4096, FakeRegistry::kAirId)) {
            expected.pop_back();
        }
        EXPECT_EQ(again.value.layers(), expected) << file;
    }
    // Worlds that decoded to little but air would pass the checks above; this one asks for some
    // variety of blocks.
    EXPECT_GT(seen.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(GameWorlds, RealWorldPayloads,
                         ::testing::Values("game-1.16.100-v8.mcworld", "game-1.21.72-v9.mcworld"));

}  // namespace
