// The AxiomBP writer: its checks in order, blueprints read back by
// prismarine-nbt (container, metadata and region layout), round trips through
// the reader, and an existing output kept when a write fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "axiombp/axiombp_test_support.hpp"
#include "core/options.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "formats/nbt_structures/axiombp_writer.hpp"
#include "korvel_shared.h"
#include "platform/files.hpp"
#include "support/failing_structure.hpp"
#include "support/full_assets_context.hpp"
#include "support/generated_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using axiombp_test::Position;
using axiombp_test::structure_chunk_blocks;

// Spooling has to be allowed, since the writer refuses to start without it. The budget is 450 MiB,
// and tests that want a refusal lower a single limit from here.
ConversionOptions writer_options() {
    ConversionOptions options;
    options.limits.soft_memory_budget = 471'859'200;
    options.limits.allow_temporary_spool = true;
    return options;
}

// Lets a Node script take the blueprint apart, so that a mistake shared by this library's writer
// and reader cannot hide itself. If the script prints something other than JSON, parse throws and
// the test ends there.
nlohmann::json read_back(const std::filesystem::path& file) {
    std::string output;
    const std::string command = "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
                                (testkit::source_dir() / "tests" / "axiombp" / "read_blueprint.js").string() + "' '" +
                                file.string() + "'";
    EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
    return nlohmann::json::parse(output);
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // An unset variable and an empty one are different states, so a variable that did not
        // exist before is removed again instead of being set to "".
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

std::size_t spool_files_left() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(platform::system_temp_directory())) {
        if (entry.path().filename().string().starts_with("korvel_axiom_")) ++count;
    }
    return count;
}

// Each test gets its own fixture object and with it a new output folder, so file names may repeat
// between tests. The context comes from SetUp, and java and write both depend on it.
class AxiomBpWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        // A skip in SetUp keeps the test body from running, which is why the tests use context
        // without a null check.
        if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
        air = context->registry.air_runtime_id;
    }

    std::uint32_t java(const std::string& text) const {
        const auto id = context->registry.find_java_runtime_id(text);
        EXPECT_TRUE(id.has_value()) << text;
        // Falling back to air after the recorded failure lets the test go on and report more,
        // where reading an empty optional would be undefined or throw.
        return id.value_or(air);
    }

    Result<void> write(const IStructure& structure, const std::string& name,
                       const ConversionOptions& options = writer_options()) {
        return write_axiombp(structure, context->registry, folder / name, options);
    }

    kr_context* context = nullptr;
    std::uint32_t air = 0;
    testkit::TempDir folder;
};

// Each case must produce its exact message and leave no output file. The first case shows the
// order: its size of 0 by 0 by 0 is invalid too, yet the spool message is the one that comes back.
TEST_F(AxiomBpWriterTest, ChecksComeInOrder) {
    const testkit::GeneratedStructure big(Size{640, 320, 256}, [&](int, int, int) { return air; }, air);
    struct Case {
        const char* what;
        Size size;
        ConversionOptions options;
        std::string error;
    };
    ConversionOptions no_spool = writer_options();
    no_spool.limits.allow_temporary_spool = false;
    ConversionOptions tiny = writer_options();
    // One byte below the 64 KiB minimum.
    tiny.limits.soft_memory_budget = 65'535;
    ConversionOptions window = writer_options();
    // A base of 640 by 256 blocks covers 40 by 16 = 640 chunks, more than the 500 allowed here.
    window.limits.max_in_flight_chunks = 500;
    ConversionOptions budget = writer_options();
    // The same structure has 52,428,800 cells, so 64 MiB leaves little more than one byte for
    // each.
    budget.limits.soft_memory_budget = 64 << 20;
    // The volume case multiplies out to 4,294,967,296 cells, which is 2 to the power of 32 and so
    // past the int32 maximum of 2,147,483,647.
    const Case cases[] = {
        {"no spool", {0, 0, 0}, no_spool, "capability error: AxiomBP writer 需要临时压缩块数据，allow_temporary_spool=false"},
        {"empty", {0, 1, 1}, writer_options(), "AxiomBP 输出尺寸无效或体积超过 int32"},
        {"volume", {2048, 2048, 1024}, writer_options(), "AxiomBP 输出尺寸无效或体积超过 int32"},
        {"budget", {1, 1, 1}, tiny, "AxiomBP writer soft_memory_budget 至少需要 64 KiB"},
        {"window", {640, 320, 256}, window,
         "AxiomBP writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks；请增大窗口或使用流式目标"},
        {"chunk budget", {640, 320, 256}, budget,
         "AxiomBP writer 需要的 chunk 窗口超过 soft_memory_budget；无法安全物化输入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testkit::GeneratedStructure structure(c.size, [&](int, int, int) { return air; }, air);
        const Result<void> written = write(structure, "refused.bp", c.options);
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.error, c.error);
        EXPECT_FALSE(std::filesystem::exists(folder / "refused.bp"));
    }
}

TEST_F(AxiomBpWriterTest, OneStoneReadsBackIndependently) {
    // With a known login name in the environment, the Author check below can tell a fixed author
    // from one taken out of USER.
    const ScopedEnv user("USER", "builder");
    const testkit::GeneratedStructure stone(Size{1, 1, 1}, [&](int, int, int) { return java("minecraft:stone"); }, air);
    ASSERT_TRUE(write(stone, "house.copy.bp").ok);
    const nlohmann::json bp = read_back(folder / "house.copy.bp");
    EXPECT_EQ(bp["magic"], 0x0AE5BB36);
    EXPECT_EQ(bp["thumbnailLength"], 0);
    EXPECT_EQ(bp["end"], bp["fileLength"]);
    // JSON arrays compare element by element, so the order of the names counts as well as the
    // names.
    const nlohmann::json keys = {"Author", "BlockCount", "ContainsAir", "LockedThumbnail", "Name",
                                 "Tags", "ThumbnailPitch", "ThumbnailYaw", "Version"};
    EXPECT_EQ(bp["metadataKeys"], keys);
    const auto& meta = bp["metadata"];
    EXPECT_EQ(meta["Author"]["value"], "Korvel") << "the login name stays out of the file";
    // Only the last extension is dropped from the file name; the inner ".copy" stays.
    EXPECT_EQ(meta["Name"]["value"], "house.copy");
    EXPECT_EQ(meta["BlockCount"]["value"], 1);
    EXPECT_EQ(meta["BlockCount"]["type"], "int");
    // The flag describes the structure's own cells. This one is a single stone, so it is 0 even
    // though the region's palette starts with air and its other 4,095 cells are padding.
    EXPECT_EQ(meta["ContainsAir"]["value"], 0);
    EXPECT_EQ(meta["ContainsAir"]["type"], "byte");
    EXPECT_EQ(meta["Tags"]["type"], "list");
    EXPECT_EQ(meta["Tags"]["value"]["type"], "string");
    EXPECT_EQ(meta["ThumbnailYaw"]["type"], "float");
    EXPECT_EQ(meta["Version"]["value"], 2);
    EXPECT_EQ(bp["rootKeys"], (nlohmann::json{"BlockRegion", "DataVersion"}));
    EXPECT_EQ(bp["dataVersion"], 4556);
    ASSERT_EQ(bp["regions"].size(), 1u);
    const auto& region = bp["regions"][0];
    EXPECT_EQ(region["keys"], (nlohmann::json{"BlockStates", "X", "Y", "Z"}));
    EXPECT_EQ(region["palette"][0]["name"], "minecraft:air");
    EXPECT_EQ(region["palette"][1]["name"], "minecraft:stone");
    // A region has 4,096 cells, and 256 longs of 64 bits give each cell 4 bits. Two palette
    // entries would fit in one bit, so this also pins the smallest index width.
    ASSERT_EQ(region["longs"].size(), 256u);
    // The first cell sits in the lowest bits of the first long, so palette index 1 reads as the
    // number 1. The longs come as strings because a JavaScript number cannot hold every 64-bit
    // value exactly.
    EXPECT_EQ(region["longs"][0], "1");
    for (std::size_t i = 1; i < 256; ++i) EXPECT_EQ(region["longs"][i], "0");
    EXPECT_EQ(spool_files_left(), 0u);
}

// A width of 17 spills one column into a second region, which shows how blocks are split between
// regions. The cube of 20 needs two regions along each axis and so fixes the order of all eight.
TEST_F(AxiomBpWriterTest, RegionsGoYThenZThenX) {
    const testkit::GeneratedStructure wide(Size{17, 16, 16}, [&](int x, int, int) {
        return x == 16 ? java("minecraft:glass") : java("minecraft:stone");
    }, air);
    ASSERT_TRUE(write(wide, "wide.bp").ok);
    const nlohmann::json bp = read_back(folder / "wide.bp");
    ASSERT_EQ(bp["regions"].size(), 2u);
    EXPECT_EQ(bp["regions"][1]["x"], 1);
    EXPECT_EQ(bp["regions"][1]["palette"][1]["name"], "minecraft:glass");
    EXPECT_EQ(bp["metadata"]["BlockCount"]["value"], 17 * 16 * 16);
    // Fifteen of the second region's sixteen columns along x lie outside the structure and must
    // not count as air.
    EXPECT_EQ(bp["metadata"]["ContainsAir"]["value"], 0);

    const testkit::GeneratedStructure tall(Size{20, 20, 20}, [&](int, int, int) { return java("minecraft:stone"); }, air);
    ASSERT_TRUE(write(tall, "tall.bp").ok);
    nlohmann::json order = nlohmann::json::array();
    // The parsed document needs a name of its own: looping over a member of the temporary would
    // leave the loop with a dangling reference.
    const nlohmann::json tall_bp = read_back(folder / "tall.bp");
    for (const auto& region : tall_bp["regions"]) order.push_back({region["x"], region["y"], region["z"]});
    // X changes fastest, then z, and y is the outermost step.
    EXPECT_EQ(order, (nlohmann::json{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}}));
}

TEST_F(AxiomBpWriterTest, PropertiesAreJavaTextStrings) {
    const testkit::GeneratedStructure stairs(Size{1, 1, 1}, [&](int, int, int) {
        return java("minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]");
    }, air);
    ASSERT_TRUE(write(stairs, "stairs.bp").ok);
    const nlohmann::json bp = read_back(folder / "stairs.bp");
    const auto& entry = bp["regions"][0]["palette"][1];
    EXPECT_EQ(entry["name"], "minecraft:oak_stairs");
    // The script puts the tag type before the value, so these lines check that properties are
    // string tags, even for a value like false.
    EXPECT_EQ(entry["properties"]["facing"], "string:east");
    EXPECT_EQ(entry["properties"]["half"], "string:top");
    EXPECT_EQ(entry["properties"]["waterlogged"], "string:false");
}

// Second-layer water comes out as waterlogged=true, counted by an
// independent reading of both files: the game's export of a stair standing
// in water, a blueprint and a Litematic build with waterlogged blocks.
TEST_F(AxiomBpWriterTest, SecondLayerWaterWritesWaterloggedBlocks) {
    const auto litematic = testkit::fixtures_dir() / "litematic" / "nucleation-all_items.litematic";
    KORVEL_REQUIRE_FIXTURE(litematic);
    std::string counted;
    // The expected number for the Litematic build comes from a Python script that reads the source
    // file directly, so a block lost by the library's reader shows up as a difference too.
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" +
                                       (testkit::source_dir() / "tests/litematic/placed_water_and_entities.py").string() +
                                       "' '" + litematic.string() + "'",
                                   &counted),
              0)
        << counted;
    struct Case {
        std::filesystem::path source;
        int waterlogged;
    };
    const Case cases[] = {
        {testkit::fixtures_dir() / "mcstructure" / "waterlogged.mcstructure", 1},
        {axiombp_test::blueprint_folder() / "assets.bp", 1},
        {litematic, nlohmann::json::parse(counted).at("file_waterlogged").get<int>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        auto structure = open_structure(c.source, context->registry, OpenOptions{});
        ASSERT_TRUE(structure.ok) << structure.error;
        ASSERT_TRUE(write(*structure.value, "wet.bp").ok);
        // With an expected count of zero, a writer that drops all water would still match.
        EXPECT_GT(c.waterlogged, 0);
        EXPECT_EQ(read_back(folder / "wet.bp")["waterloggedCells"], c.waterlogged);
    }
}

// USER is empty and USERNAME is set, so an author taken from either variable, or from one as a
// fallback for the other, would differ from "Korvel".
TEST_F(AxiomBpWriterTest, NamesAndAuthors) {
    const ScopedEnv user("USER", "");
    const ScopedEnv username("USERNAME", "windows_builder");
    // One stone below one air block makes ContainsAir 1, the counterpart to the single stone
    // elsewhere.
    const testkit::GeneratedStructure one(Size{1, 2, 1}, [&](int, int y, int) { return y == 0 ? java("minecraft:stone") : air; }, air);
    // A leading dot starts no extension in std::filesystem, so the stem of ".bp" is the whole name
    // and the blueprint's name does not come out empty.
    ASSERT_TRUE(write(one, ".bp").ok);
    const nlohmann::json bp = read_back(folder / ".bp");
    EXPECT_EQ(bp["metadata"]["Name"]["value"], ".bp");
    EXPECT_EQ(bp["metadata"]["Author"]["value"], "Korvel");
    EXPECT_EQ(bp["metadata"]["ContainsAir"]["value"], 1);
}

TEST_F(AxiomBpWriterTest, RoundTripsThroughTheReader) {
    // Sixteen distinct blocks are enough to fill every value of a 4-bit index.
    std::vector<std::uint32_t> colours;
    for (const char* colour : {"white", "orange", "magenta", "light_blue", "yellow", "lime", "pink", "gray",
                               "light_gray", "cyan", "purple", "blue", "brown", "green", "red", "black"}) {
        colours.push_back(java(std::string("minecraft:") + colour + "_wool"));
    }
    const std::uint32_t stone = java("minecraft:stone");
    struct Case {
        const char* what;
        Size size;
        std::function<std::uint32_t(int, int, int)> block;
    };
    // The cases cover a structure that crosses a region border, a full region without air, a
    // palette too large for 4 bits, and a structure with nothing to store, which must still write
    // and read back with a count of 0. As an example of the colour formula, cell (1, 1, 0) gives 3
    // + 5 + 0 = 8, which is light gray wool.
    const Case cases[] = {
        {"17 wide", {17, 16, 16}, [&](int x, int y, int z) { return (x + y + z) % 3 == 0 ? stone : air; }},
        {"one region", {16, 16, 16}, [&](int x, int y, int z) { return colours[(x * 3 + y * 5 + z) % 16]; }},
        // Air and sixteen wools: 17 entries, five bits an index.
        {"17 entries", {16, 3, 16}, [&](int x, int y, int z) { return (x + z + y) % 17 == 16 ? air : colours[(x + z + y) % 17]; }},
        {"all air", {5, 5, 5}, [&](int, int, int) { return air; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testkit::GeneratedStructure structure(c.size, c.block, air);
        ASSERT_TRUE(write(structure, "round.bp").ok);
        AxiomBpReader reader(context->registry);
        ASSERT_TRUE(reader.read(folder / "round.bp").ok);
        // The expectation is computed from the block function and not from the structure object.
        // Air cells are left out, as the listing omits them too, and padding that came back as
        // blocks would appear as extra positions.
        std::map<Position, std::uint32_t> expected;
        for (int x = 0; x < c.size.x; ++x)
            for (int y = 0; y < c.size.y; ++y)
                for (int z = 0; z < c.size.z; ++z)
                    if (c.block(x, y, z) != air) expected[{x, y, z}] = c.block(x, y, z);
        EXPECT_EQ(structure_chunk_blocks(reader, air), expected);
        EXPECT_EQ(reader.count_non_air_blocks().value, expected.size());
    }
}

// The structure fails while its chunks are being produced, after the output name is known. The
// error must carry the source's own "boom", and the file that was there before must survive.
TEST_F(AxiomBpWriterTest, FailedWriteKeepsTheExistingFile) {
    const testkit::FailingStructure failing({2, 2, 2}, "boom");
    testkit::write_file_text(folder / "kept.bp", "old content");
    const Result<void> written = write(failing, "kept.bp");
    EXPECT_EQ(written.error, "生成 AxiomBP chunks 失败: boom");
    // "old content" is 11 bytes long, so an emptied or partly written file would show by its size.
    EXPECT_EQ(testkit::read_file_bytes(folder / "kept.bp").size(), 11u);
}

// Runs the writer through the exported C function, where 1 means success, by converting a
// blueprint to its own format. Both files are then read with the same registry, so equal blocks
// have equal ids; the comparison covers the first layer.
TEST_F(AxiomBpWriterTest, HostConvertsToAxiomBp) {
    const auto input = axiombp_test::blueprint_folder() / "assets.bp";
    const auto output = folder / "converted.bp";
    ASSERT_EQ(kr_convert(context, input.string().c_str(), "AxiomBP", output.string().c_str(), 0), 1)
        << kr_last_error(context);
    AxiomBpReader original(context->registry), converted(context->registry);
    ASSERT_TRUE(original.read(input).ok);
    ASSERT_TRUE(converted.read(output).ok);
    EXPECT_EQ(structure_chunk_blocks(converted, air), structure_chunk_blocks(original, air));
}

}  // namespace
}  // namespace korvel
