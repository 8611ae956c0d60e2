// The MCStructure writer on small in-memory structures: its checks in order,
// the exact bytes of small files, the palette order, typed states, block
// position data, and reading its output back.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/common/chunk_block_at.hpp"
#include "formats/nbt_structures/axiombp_writer.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "mcstructure/mcstructure_test_support.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using namespace mcstructure_test;

// Blocks and block entities held as chunks, with a record of the calls.
class MemoryStructure final : public IStructure {
public:
    explicit MemoryStructure(Size extent) : extent_(extent) {}

    // Takes a structure position with y counted from 0. Block entities given to add_entity use
    // world heights instead, so y 3 here is the same height as y -61 there.
    void place(BlockPos pos, std::uint32_t runtime_id, std::size_t layer = 0) {
        ChunkData& chunk = chunks_[chunk_pos_of_block(pos)];
        auto [slot, inserted] = chunk.subchunks.try_emplace(static_cast<std::int32_t>(subchunk_key_of_height(pos.y)));
        // Both layers are filled with air only when the subchunk is new. Filling them on each call
        // would wipe the blocks placed before.
        if (inserted) {
            slot->second.layers[0].fill(kAir);
            slot->second.layers[1].fill(kAir);
        }
        slot->second.layers[layer][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(pos.x)),
                                                     static_cast<std::uint32_t>(floor_mod16(pos.y)),
                                                     static_cast<std::uint32_t>(floor_mod16(pos.z)))] = runtime_id;
    }
    // The entity's x and z are counted within the chunk. Several entities may share a cell, and
    // they are handed out in the order they were added, which the tests on duplicates rely on.
    void add_entity(ChunkPos chunk, BlockEntity entity) { entities_[chunk].push_back(std::move(entity)); }

    StructureId id() const override { return 2; }
    std::string_view name() const override { return "Memory"; }
    // Even the size request is recorded, so a test can prove that a refused write asked for
    // nothing else.
    Size size() const override {
        calls.push_back("size");
        return extent_;
    }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        calls.push_back("get_chunks " + std::to_string(positions.size()));
        // The call is recorded before the planned failure is returned, so a failing request still
        // appears in calls.
        if (!chunk_failure.empty()) return make_failure<ChunkDataMap>(chunk_failure);
        ChunkDataMap out;
        // A chunk in which nothing was placed is left out of the answer, so the writer has to take
        // a missing chunk as air.
        for (const ChunkPos& pos : positions)
            if (auto found = chunks_.find(pos); found != chunks_.end()) out.emplace(pos, found->second);
        return make_value(std::move(out));
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        calls.push_back("get_block_entities " + std::to_string(positions.size()));
        if (!entity_failure.empty()) return make_failure<BlockEntityMap>(entity_failure);
        BlockEntityMap out;
        // Here each requested position gets a list, an empty one where the chunk has no entities.
        for (const ChunkPos& pos : positions) out[pos] = entities_.count(pos) ? entities_.at(pos) : std::vector<BlockEntity>{};
        return make_value(std::move(out));
    }
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_error("no"); }

    // Mutable because the const methods of the interface append to it.
    mutable std::vector<std::string> calls;
    // While a text is empty the matching call succeeds; otherwise the call fails with that text as
    // its error.
    std::string chunk_failure, entity_failure;

private:
    Size extent_;
    ChunkDataMap chunks_;
    BlockEntityMap entities_;
};

std::vector<std::uint8_t> compound_bytes(const nbt::tag_compound& compound) { return nbt_to_le_bytes(compound); }

class McStructureWriterTest : public ::testing::Test {
protected:
    // A new registry for each test, because some tests add states of their own to it.
    void SetUp() override { registry = make_small_registry(); }

    // Writes always go to the same path within a test, so a later write replaces the file that
    // output() and parsed() read.
    Result<void> write(const IStructure& source, ConversionOptions options = {}) {
        return write_mcstructure(source, *registry, dir / "out.mcstructure", options);
    }
    std::string output() const {
        const auto bytes = testkit::read_file_bytes(dir / "out.mcstructure");
        return std::string(bytes.begin(), bytes.end());
    }
    std::unique_ptr<nbt::tag_compound> parsed() const {
        std::istringstream in(output());
        return nbt::io::read_compound(in, endian::little).second;
    }

    std::unique_ptr<RuntimeRegistry> registry;
    testkit::TempDir dir;
};

// The expected file, built by the test's own byte writer.
std::string expected_file(std::vector<std::int32_t> size, std::vector<std::int32_t> layer0,
                          std::vector<std::int32_t> layer1, const Part& palette_entries, const Part& position_data) {
    // The bytes are compared as a whole, so the order of the tags is part of the expectation. It
    // is not the order mcstructure_document uses, which puts structure_world_origin last.
    LeNbt n;
    n.tag(10, "").tag(3, "format_version").i32(1);
    const auto int_list = [&](const std::vector<std::int32_t>& values) {
        n.list(3, static_cast<std::int32_t>(values.size()));
        for (const auto v : values) n.i32(v);
    };
    n.tag(9, "size");
    int_list(size);
    n.tag(9, "structure_world_origin");
    int_list({0, 0, 0});
    n.tag(10, "structure").tag(9, "block_indices").list(9, 2);
    int_list(layer0);
    int_list(layer1);
    n.tag(9, "entities").list(10, 0);
    n.tag(10, "palette").tag(10, "default");
    // palette_entries writes the block_palette tag with its header, whereas position_data below
    // writes only the children of a compound already opened here.
    palette_entries(n);
    n.tag(10, "block_position_data");
    position_data(n);
    // Closes, from the inside out, block_position_data, default, palette, structure and the root.
    n.end().end().end().end().end();
    return n.bytes();
}

// The first end() closes states and the last one closes the entry. The version is 0 here, unlike
// in the documents built by mcstructure_document.
void plain_entry(LeNbt& n, const std::string& name) {
    n.tag(8, "name").text(name).tag(10, "states").end().tag(3, "version").i32(0).end();
}

TEST_F(McStructureWriterTest, OneStoneBlockExactly) {
    MemoryStructure source(Size{1, 1, 1});
    source.place({0, 0, 0}, kStone);
    // gtest evaluates the message only when the check fails, so a passing test writes once. The
    // exact list of calls at the end depends on that.
    ASSERT_TRUE(write(source).ok) << write(source).error;
    // Air takes palette index 0 although no cell uses it, so the single stone block is index 1.
    // The -1 in the second layer stands for no block.
    const std::string expected = expected_file({1, 1, 1}, {1}, {-1},
                                               [](LeNbt& n) {
                                                   n.tag(9, "block_palette").list(10, 2);
                                                   plain_entry(n, "minecraft:air");
                                                   plain_entry(n, "minecraft:stone");
                                               },
                                               [](LeNbt&) {});
    EXPECT_EQ(output(), expected);
    // The writer asks for the size once, then for the chunks, then for the block entities, each
    // for the one chunk a 1x1x1 structure has.
    EXPECT_EQ(source.calls, (std::vector<std::string>{"size", "get_chunks 1", "get_block_entities 1"}));
}

TEST_F(McStructureWriterTest, AllAirAndTypedStatesExactly) {
    MemoryStructure air(Size{2, 1, 1});
    ASSERT_TRUE(write(air).ok);
    // Air is written differently in the two layers: index 0 in the first, -1 in the second.
    EXPECT_EQ(output(), expected_file({2, 1, 1}, {0, 0}, {-1, -1},
                                      [](LeNbt& n) {
                                          n.tag(9, "block_palette").list(10, 1);
                                          plain_entry(n, "minecraft:air");
                                      },
                                      [](LeNbt&) {}));

    // Water only in layer 1 comes after every state of layer 0.
    MemoryStructure waterlogged(Size{2, 1, 1});
    waterlogged.place({0, 0, 0}, kStairs);
    waterlogged.place({0, 0, 0}, kWater, 1);
    waterlogged.place({1, 0, 0}, kDirt);
    ASSERT_TRUE(write(waterlogged).ok);
    // Indices are given out in order of first use, the whole first layer before the second: stairs
    // at x 0 get 1 and dirt at x 1 gets 2. The water shares the cell at x 0 with the stairs but
    // still comes last, with 3.
    EXPECT_EQ(output(), expected_file({2, 1, 1}, {1, 2}, {3, -1},
                                      [](LeNbt& n) {
                                          n.tag(9, "block_palette").list(10, 4);
                                          plain_entry(n, "minecraft:air");
                                          n.tag(8, "name").text("minecraft:oak_stairs").tag(10, "states");
                                          // upside_down_bit is a byte tag and weirdo_direction an
                                          // int tag, as their types in the registry say; writing
                                          // both as the same type would change the bytes.
                                          n.tag(1, "upside_down_bit").u8(0).tag(3, "weirdo_direction").i32(1).end();
                                          n.tag(3, "version").i32(0).end();
                                          plain_entry(n, "minecraft:dirt");
                                          n.tag(8, "name").text("minecraft:water").tag(10, "states");
                                          n.tag(3, "liquid_depth").i32(0).end().tag(3, "version").i32(0).end();
                                      },
                                      [](LeNbt&) {}));
}

TEST_F(McStructureWriterTest, ChecksBeforeAnythingIsRead) {
    // The cases sit on both sides of each limit. 65,535 bytes is refused and 65,536 accepted; a
    // 16x17x16 structure needs 73,728 bytes and is refused with one less. A width of 17 takes two
    // chunks, which a window of 1 refuses, while a window of 0 sets no limit. 2048 * 1024 * 1024
    // is 2,147,483,648, one more than an int32 can hold.
    struct Case {
        Size size;
        std::uint64_t budget;
        std::uint64_t window;
        const char* message;  // empty: passes
    } cases[] = {
        {{1, 1, 1}, 65535, 0, "MCStructure writer soft_memory_budget 至少需要 64 KiB"},
        {{16, 16, 16}, 65536, 0, ""},
        {{16, 17, 16}, 73727, 0, "MCStructure writer 的 chunk 窗口超过 soft_memory_budget"},
        {{16, 17, 16}, 73728, 0, ""},
        {{17, 1, 1}, 1 << 20, 1, "MCStructure writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks"},
        {{17, 1, 1}, 1 << 20, 0, ""},
        {{0, 1, 1}, 1 << 20, 0, "MCStructure 输出尺寸无效或体积超过 int32"},
        {{2048, 1024, 1024}, 1 << 20, 0, "MCStructure 输出尺寸无效或体积超过 int32"},
    };
    for (const Case& c : cases) {
        MemoryStructure source(c.size);
        ConversionOptions options;
        options.limits.soft_memory_budget = c.budget;
        options.limits.max_in_flight_chunks = c.window;
        // A successful write has an empty error, so the cases that pass go through the same
        // comparison.
        EXPECT_EQ(write(source, options).error, c.message) << c.size.x << "x" << c.size.y << " " << c.budget;
        // A refused write must have stopped after asking for the size, before it requested chunks
        // or entities.
        if (*c.message != 0) EXPECT_EQ(source.calls, std::vector<std::string>{"size"});
    }
}

TEST_F(McStructureWriterTest, SourceFailuresCreateNothing) {
    MemoryStructure source(Size{1, 1, 1});
    source.chunk_failure = "boom";
    EXPECT_EQ(write(source).error, "生成 MCStructure chunks 失败: boom");
    // With the first failure cleared, the chunks are delivered and the write gets as far as the
    // block entities. The two error texts tell the stages apart.
    source.chunk_failure.clear();
    source.entity_failure = "bang";
    EXPECT_EQ(write(source).error, "生成 MCStructure NBT 失败: bang");
    // Neither of the two failed writes may leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mcstructure"));
    // The Java-target writers, which ask for the entities column by column, fail alike.
    EXPECT_EQ(write_litematic(source, *registry, dir / "out.litematic", {}).error, "生成 Litematic NBT 失败: bang");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.litematic"));
    EXPECT_EQ(write_axiombp(source, *registry, dir / "out.bp", {}).error, "生成 AxiomBP NBT 失败: bang");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bp"));
    // Here the source is fine and the target directory is missing, so the error names the path and
    // gives the system's reason.
    EXPECT_EQ(write_mcstructure(MemoryStructure(Size{1, 1, 1}), *registry, dir / "no" / "such" / "out.mcstructure", {})
                  .error,
              "无法创建 MCStructure: " + (dir / "no" / "such" / "out.mcstructure").string() +
                  ": No such file or directory");
}

TEST_F(McStructureWriterTest, BlockEntitiesByIndexWithStructurePositions) {
    MemoryStructure source(Size{16, 16, 16});
    // The x in this compound is a text on purpose: the writer has to replace it with an int tag
    // and not keep or merge it.
    nbt::tag_compound chest{{"id", "Chest"}, {"x", "text"}};
    // The index is x * 256 + y * 16 + z in a 16^3 structure. With y -64 as height 0, this cell is
    // 3 * 256 + 0 + 5 = 773.
    source.add_entity({0, 0}, BlockEntity{{3, -64, 5}, compound_bytes(chest)});
    source.add_entity({0, 0}, BlockEntity{{0, -65, 0}, compound_bytes(chest)});  // below the structure
    source.add_entity({0, 0}, BlockEntity{{1, -64, 0}, {}});                     // no NBT
    source.add_entity({0, 0}, BlockEntity{{9, -64, 0}, compound_bytes(nbt::tag_compound{{"id", "Nine"}})});
    source.add_entity({0, 0}, BlockEntity{{0, -54, 0}, compound_bytes(nbt::tag_compound{{"id", "Ten"}})});
    ASSERT_TRUE(write(source).ok) << write(source).error;
    const auto root = parsed();
    const auto& data = root->at("structure").as<nbt::tag_compound>().at("palette").as<nbt::tag_compound>()
                           .at("default").as<nbt::tag_compound>().at("block_position_data").as<nbt::tag_compound>();
    // Five entities go in and three come out: the one below the structure and the one without NBT
    // are dropped, and the write still succeeds.
    ASSERT_EQ(data.size(), 3u);
    const auto& stored = data.at("773").as<nbt::tag_compound>().at("block_entity_data").as<nbt::tag_compound>();
    EXPECT_EQ(stored, (nbt::tag_compound{{"id", "Chest"}, {"x", std::int32_t{3}}, {"y", std::int32_t{0}},
                                          {"z", std::int32_t{5}}}));
    EXPECT_TRUE(data.has_key("2304"));  // x 9
    EXPECT_TRUE(data.has_key("160"));   // y 10
    // Keys in byte order: "160" < "2304" < "773".
    const std::string bytes = output();
    // The keys sort as text and not as numbers, so 773 comes last although it is smaller than
    // 2304.
    EXPECT_LT(bytes.find("160"), bytes.find("2304"));
    EXPECT_LT(bytes.find("2304"), bytes.find("773"));
}

// Keys in byte order ("10" < "100" < "9"); of two entities at one index the
// later wins unless it has no Bedrock form; x, y, z replaced by int tags.
// Read back and written again, the file comes out byte for byte the same.
TEST_F(McStructureWriterTest, BlockEntitiesExactlyAndAgainAfterReadingBack) {
    MemoryStructure source(Size{16, 16, 16});
    const auto add = [&](BlockPos pos, const nbt::tag_compound& compound) {
        source.add_entity({0, 0}, BlockEntity{pos, compound_bytes(compound)});
    };
    // The cells used here have the indices 9, 10 and 6 * 16 + 4 = 100, the last from height -58,
    // which is structure y 6. As text they sort as 10, 100, 9.
    add({0, -64, 9}, nbt::tag_compound{{"id", "Sign"}, {"Text", "first"}});
    add({0, -64, 10}, nbt::tag_compound{{"id", "Chest"}, {"Findable", std::int8_t{0}}});
    add({0, -58, 4}, nbt::tag_compound{{"id", "Sign"}, {"x", "text"}, {"z", std::int64_t{7}}});
    // Shares index 9 with the first sign and was added later, so its text is the one expected in
    // the file.
    add({0, -64, 9}, nbt::tag_compound{{"id", "Sign"}, {"Text", "second"}});
    // Also later than the chest at index 10, but its id has no Bedrock form, so the chest must
    // stay and not be lost to it.
    add({0, -64, 10}, nbt::tag_compound{{"id", "minecraft:no_such_kind"}});
    ASSERT_TRUE(write(source).ok) << write(source).error;
    const auto position = [](LeNbt& n, std::int32_t x, std::int32_t y, std::int32_t z) {
        n.tag(3, "x").i32(x).tag(3, "y").i32(y).tag(3, "z").i32(z);
    };
    // 16 * 16 * 16 gives 4,096 cells: all index 0 in the first layer, all -1 in the second.
    const std::string expected = expected_file(
        {16, 16, 16}, std::vector<std::int32_t>(4096, 0), std::vector<std::int32_t>(4096, -1),
        [](LeNbt& n) {
            n.tag(9, "block_palette").list(10, 1);
            plain_entry(n, "minecraft:air");
        },
        [&](LeNbt& n) {
            // The tags inside an entity are in byte order as well, where capitals come before
            // small letters: Findable before id, and id before x, y, z.
            n.tag(10, "10").tag(10, "block_entity_data").tag(1, "Findable").u8(0).tag(8, "id").text("Chest");
            position(n, 0, 0, 10);
            n.end().end();
            n.tag(10, "100").tag(10, "block_entity_data").tag(8, "id").text("Sign");
            position(n, 0, 6, 4);
            n.end().end();
            n.tag(10, "9").tag(10, "block_entity_data").tag(8, "Text").text("second").tag(8, "id").text("Sign");
            position(n, 0, 0, 9);
            n.end().end();
        });
    ASSERT_EQ(output(), expected);

    // The second write takes its data from McStructure instead of MemoryStructure. Equal bytes
    // show that the reader gives back cells, entities, positions and tag types in a form the
    // writer turns into the same file.
    McStructure reader(*registry);
    ASSERT_TRUE(reader.read(dir / "out.mcstructure").ok);
    ASSERT_TRUE(write_mcstructure(reader, *registry, dir / "again.mcstructure", {}).ok);
    const auto again = testkit::read_file_bytes(dir / "again.mcstructure");
    EXPECT_EQ(std::string(again.begin(), again.end()), expected);
}

// A chest with `filler` bytes of text in every cell of a 16^3 structure.
void put_chests_in_every_cell(MemoryStructure& source, std::size_t filler) {
    // Encoded once and copied into each of the 4,096 entities, so they differ only in position.
    const std::vector<std::uint8_t> bytes =
        compound_bytes(nbt::tag_compound{{"id", "Chest"}, {"CustomName", std::string(filler, 'c')}});
    for (std::int32_t x = 0; x < 16; ++x)
        for (std::int32_t y = 0; y < 16; ++y)
            for (std::int32_t z = 0; z < 16; ++z) source.add_entity({0, 0}, BlockEntity{{x, y - 64, z}, bytes});
}

// The entities the source hands over are held with the chunks and count
// against the budget; each entity's tree takes part of what is left.
TEST_F(McStructureWriterTest, BlockEntitiesCountAgainstTheBudget) {
    ConversionOptions options;
    options.limits.soft_memory_budget = 512 * 1024;  // the 4,096 chests take about 1.1 MiB
    MemoryStructure many(Size{16, 16, 16});
    put_chests_in_every_cell(many, 200);
    // The blocks alone would fit, since the structure is all air in a single chunk. It is the
    // entities that exceed the limit, and the message is the same as for too many chunks.
    EXPECT_EQ(write(many, options).error, "MCStructure writer 的 chunk 窗口超过 soft_memory_budget");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mcstructure"));

    // The same source passes with 2 MiB, and all 4,096 entities have to be in the file: the budget
    // refuses a write as a whole and never drops single entities.
    options.limits.soft_memory_budget = 2 * 1024 * 1024;
    ASSERT_TRUE(write(many, options).ok) << write(many, options).error;
    const auto root = parsed();
    const auto& data = root->at("structure").as<nbt::tag_compound>().at("palette").as<nbt::tag_compound>()
                           .at("default").as<nbt::tag_compound>().at("block_position_data").as<nbt::tag_compound>();
    EXPECT_EQ(data.size(), 4096u);

    // 200,000 empty compounds: 200 KB of bytes, some 13 MB as a tree.
    MemoryStructure deep(Size{1, 1, 1});
    // An empty compound in a list is a single byte, its end tag, which is why the encoded entity
    // stays far below 2 MiB while its parsed tree does not.
    nbt::tag_list empties(nbt::tag_type::Compound);
    for (int i = 0; i < 200000; ++i) empties.push_back(nbt::tag_compound{});
    nbt::tag_compound chest{{"id", "Chest"}};
    chest.put("Items", std::move(empties));
    deep.add_entity({0, 0}, BlockEntity{{0, -64, 0}, compound_bytes(chest)});
    const std::string refused = write(deep, options).error;
    const std::string prefix = "序列化 MCStructure 失败: NBT tag tree exceeds soft_memory_budget (";
    // rfind with position 0 tests whether the error starts with the prefix. The rest of the
    // message after the bracket is left unchecked.
    EXPECT_EQ(refused.rfind(prefix, 0), 0u) << refused;
    // The same source is written without trouble under a larger budget, so it was the limit that
    // stopped it and not the shape of the data.
    options.limits.soft_memory_budget = 128 * 1024 * 1024;
    EXPECT_TRUE(write(deep, options).ok);
}

TEST_F(McStructureWriterTest, PropertyTextsParseAsTheStandardLibraryDoes) {
    using Type = BlockStatePropertyType;
    // Adds a state with this property text to the registry and returns its id. The text is taken
    // as it is; a bad one only comes to light when the writer turns it into a number.
    const auto state_with = [&](Type type, const char* text) {
        return registry->get_or_assign_runtime_id(BlockState{"minecraft:test", {{"p", type, text}}, 0});
    };
    MemoryStructure wrapped(Size{3, 1, 1});
    wrapped.place({0, 0, 0}, state_with(Type::byte_value, "300"));
    wrapped.place({1, 0, 0}, state_with(Type::short_value, " -70000x"));
    wrapped.place({2, 0, 0}, state_with(Type::long_value, "+9000000000"));
    ASSERT_TRUE(write(wrapped).ok) << write(wrapped).error;
    const auto root = parsed();
    const auto& palette = root->at("structure").as<nbt::tag_compound>().at("palette").as<nbt::tag_compound>()
                              .at("default").as<nbt::tag_compound>().at("block_palette").as<nbt::tag_list>();
    // Palette index 0 is air, so the states placed at x 0, 1 and 2 are the entries 1, 2 and 3.
    const auto value_of = [&](std::size_t i) -> const nbt::value& {
        return palette.at(i).as<nbt::tag_compound>().at("states").as<nbt::tag_compound>().at("p");
    };
    // The text is parsed as a wider integer and then cut to a byte: 300 - 256 = 44.
    EXPECT_EQ(value_of(1).as<nbt::tag_byte>().get(), 44);
    // The leading space is skipped and parsing stops at the x, which gives -70000. Cut to 16 bits
    // this is -70000 + 65536 = -4464.
    EXPECT_EQ(value_of(2).as<nbt::tag_short>().get(), static_cast<std::int16_t>(-70000));
    // A plus sign is accepted, and the value needs more than 32 bits, so it must not pass through
    // an int on the way.
    EXPECT_EQ(value_of(3).as<nbt::tag_long>().get(), 9000000000LL);

    const std::string before = output();
    const std::pair<Type, const char*> faults[] = {{Type::long_value, "abc"},
                                                   {Type::int_value, "3000000000"},
                                                   {Type::byte_value, ""}};
    // messages[i] belongs to faults[i]. The function named in the text shows which parser a type
    // uses: stoll for long, stol for int and stoi for byte.
    const char* const messages[] = {"invalid stoll argument", "stol argument out of range", "invalid stoi argument"};
    for (std::size_t i = 0; i < 3; ++i) {
        MemoryStructure faulty(Size{1, 1, 1});
        faulty.place({0, 0, 0}, state_with(faults[i].first, faults[i].second));
        EXPECT_EQ(write(faulty).error, std::string("序列化 MCStructure 失败: ") + messages[i]);
    }
    EXPECT_EQ(output(), before);  // a failed write leaves the earlier output whole
}

TEST_F(McStructureWriterTest, ReadsBackThroughTheReader) {
    // 18 wide takes two chunks and 20 high takes two subchunks, so the cells below lie on both
    // sides of each border.
    MemoryStructure source(Size{18, 20, 3});
    source.place({0, 0, 0}, kStone);
    // The last cell of the structure on all three axes, which would be the first to go missing if
    // a border were off by one.
    source.place({17, 19, 2}, kDirt);
    source.place({16, 3, 1}, kStairs);
    source.place({16, 3, 1}, kWater, 1);
    source.add_entity({1, 0}, BlockEntity{{1, -61, 1}, compound_bytes(nbt::tag_compound{{"id", "Sign"}})});
    ASSERT_TRUE(write(source).ok);
    McStructure reader(*registry);
    ASSERT_TRUE(reader.read(dir / "out.mcstructure").ok);
    EXPECT_EQ(reader.size(), (Size{18, 20, 3}));
    // Cells are counted, not layers: stone, dirt and the stairs make 3, and the water in the
    // stairs' cell adds nothing.
    EXPECT_EQ(reader.count_non_air_blocks().value, 3u);
    const std::vector<ChunkPos> all = {{0, 0}, {1, 0}};
    const auto original = source.get_chunks(all).value;
    const auto read_back = reader.get_chunks(all).value;
    // All cells are compared, the unused ones too, so a -1 in the second layer has to come back as
    // air.
    for (int x = 0; x < 18; ++x)
        for (int y = 0; y < 20; ++y)
            for (int z = 0; z < 3; ++z)
                for (std::size_t layer = 0; layer < 2; ++layer)
                    ASSERT_EQ(chunk_layer_block_at(read_back, *registry, x, y, z, layer),
                              chunk_layer_block_at(original, *registry, x, y, z, layer))
                        << x << "," << y << "," << z << " layer " << layer;
    const auto entities = reader.get_block_entities(all).value.at({1, 0});
    ASSERT_EQ(entities.size(), 1u);
    // The position is again relative to the chunk and in world height, just as it was given to
    // add_entity.
    EXPECT_EQ(entities[0].position, (BlockPos{1, -61, 1}));
    std::istringstream in(std::string(entities[0].nbt.begin(), entities[0].nbt.end()));
    // The source compound had only an id. The coordinates were added by the writer: x is 1 * 16 +
    // 1 = 17 and y is -61 + 64 = 3.
    EXPECT_EQ(*nbt::io::read_compound(in, endian::little).second,
              (nbt::tag_compound{{"id", "Sign"}, {"x", std::int32_t{17}}, {"y", std::int32_t{3}}, {"z", std::int32_t{1}}}));
}

}  // namespace
}  // namespace korvel
