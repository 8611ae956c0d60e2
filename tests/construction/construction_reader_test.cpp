// The Construction reader over files that make_constructions.js assembles
// byte by byte with prismarine-nbt and zlib: every refused file with its
// message, every read file's size, count and blocks as the generator placed
// them, chunk requests of any grouping and offset, and block entities.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "construction/construction_test_support.hpp"
#include "formats/nbt_structures/construction_reader.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "support/full_assets_context.hpp"
#include "support/read_outcome.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace construction_test;
using testkit::BlockPosition;

// If expected.json cannot be opened, the parse of the empty stream throws, so the calling test
// fails and does not run through with nothing to compare.
nlohmann::json expected_outcomes() {
    std::ifstream in(construction_folder() / "expected.json");
    return nlohmann::json::parse(in);
}

// Each entry is x, y, z and the runtime id. The offset is added to the position alone: with (5,
// -3, 17) an entry at (1, 2, 3) is expected at (6, -1, 20). A repeated position keeps its last id.
std::map<BlockPosition, std::uint32_t> expected_blocks(const nlohmann::json& outcome, BlockPos offset = {}) {
    std::map<BlockPosition, std::uint32_t> blocks;
    for (const auto& b : outcome["blocks"]) {
        blocks[{b[0].get<std::int32_t>() + offset.x, b[1].get<std::int32_t>() + offset.y,
                b[2].get<std::int32_t>() + offset.z}] = b[3];
    }
    return blocks;
}

TEST(ConstructionReader, EveryGeneratedFileReadsAsExpected) {
    const auto registry = make_registry();
    const nlohmann::json expected = expected_outcomes();
    // Guards the loop below: with an empty or cut-down list it would pass without having checked
    // much.
    ASSERT_GT(expected.size(), 30u);
    for (const auto& [name, outcome] : expected.items()) {
        SCOPED_TRACE(name);
        ConstructionReader reader(*registry);
        const Result<void> read = reader.read(construction_file(name));
        // Compares the read with the listed outcome, be it a message or a size and count. When it
        // returns false there are no blocks to compare, and the loop goes on with the next file.
        if (!testkit::expect_read_outcome(reader, read, outcome)) continue;
        EXPECT_EQ(structure_chunk_blocks(reader, kAir), expected_blocks(outcome));
    }
}

// Sections crossing chunk borders give the same blocks through one request
// per chunk, one request for all, the primary layer and the visitor.
TEST(ConstructionReader, AnyGroupingOfChunkRequestsGivesTheSameBlocks) {
    const auto registry = make_registry();
    const nlohmann::json outcome = expected_outcomes()["crossing"];
    ConstructionReader reader(*registry);
    ASSERT_TRUE(reader.read(construction_file("crossing")).ok);
    // None of the nonzero offsets is a multiple of 16 on any axis, so the sections are cut at
    // other chunk and subchunk borders each time. The negative ones also test rounding below zero,
    // where x -9 belongs to chunk -1 and not to chunk 0.
    for (const BlockPos offset : {BlockPos{}, BlockPos{5, -3, 17}, BlockPos{-9, 70, -30}}) {
        SCOPED_TRACE(testing::Message() << offset.x << "," << offset.y << "," << offset.z);
        reader.set_offset(offset);
        // Has to come after set_offset, because the columns that hold the structure move with the
        // offset.
        const std::vector<ChunkPos> columns = all_columns(reader);
        const auto whole = reader.get_chunks(columns);
        ASSERT_TRUE(whole.ok) << whole.error;
        // One entry for each column asked, so the result neither drops a column nor adds one.
        EXPECT_EQ(whole.value.size(), columns.size());
        EXPECT_EQ(testkit::chunk_map_blocks(whole.value, kAir), expected_blocks(outcome, offset));

        // Collects the columns from separate requests. Together they must equal the single large
        // request, so a block on a border may be neither lost nor placed twice.
        ChunkDataMap singles;
        for (const ChunkPos& pos : columns) {
            auto one = reader.get_chunks(std::span(&pos, 1));
            ASSERT_TRUE(one.ok) << one.error;
            // Takes the chunk out of a result that is about to go away, which spares copying its
            // subchunks.
            singles.emplace(pos, std::move(one.value.at(pos)));
        }
        EXPECT_EQ(testkit::chunk_map_blocks(singles, kAir), expected_blocks(outcome, offset));

        // The file's blocks are expected in the first layer alone, so leaving out the second must
        // not change the outcome.
        const auto primary = reader.get_chunks_primary_layer(columns);
        ASSERT_TRUE(primary.ok) << primary.error;
        EXPECT_EQ(testkit::chunk_map_blocks(primary.value, kAir), expected_blocks(outcome, offset));

        ChunkDataMap visited;
        const Result<void> visit = reader.visit_chunks(columns, [&](ChunkPos pos, const ChunkData& chunk) {
            // Copies the chunk, because the reader uses its subchunks again for later batches and
            // a kept reference would show other content.
            visited.emplace(pos, chunk);
            return make_ok();
        });
        ASSERT_TRUE(visit.ok) << visit.error;
        EXPECT_EQ(testkit::chunk_map_blocks(visited, kAir), expected_blocks(outcome, offset));

        // Visits one column at a time reuse the subchunks of earlier batches:
        // nothing of those may show through, in either layer.
        ChunkDataMap visited_singly;
        for (const ChunkPos& pos : columns) {
            ASSERT_TRUE(reader.visit_chunks(std::span(&pos, 1), [&](ChunkPos at, const ChunkData& chunk) {
                visited_singly.emplace(at, chunk);
                return make_ok();
            }).ok);
        }
        EXPECT_EQ(testkit::chunk_map_blocks(visited_singly, kAir), expected_blocks(outcome, offset));
        for (const auto& [pos, chunk] : visited_singly) {
            for (const auto& [key, sub] : chunk.subchunks) {
                // Checked directly on layer 1, since an id left there by an earlier batch is the
                // trace that reused memory would leave.
                for (std::uint32_t id : sub.layers[1]) ASSERT_EQ(id, kAir);
            }
        }
    }
}

TEST(ConstructionReader, SubchunksExistOnlyWhereBlocksLandAndFillBothLayersWithAir) {
    const auto registry = make_registry();
    ConstructionReader reader(*registry);
    ASSERT_TRUE(reader.read(construction_file("selection_clip")).ok);
    // One chunk with blocks, its empty neighbour and one far from the structure. A request is
    // answered for all three, and the empty ones come back without subchunks, not as missing keys
    // or an error.
    const std::vector<ChunkPos> asked{{0, 0}, {-1, 0}, {1000, -1000}};
    const auto chunks = reader.get_chunks(asked);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    ASSERT_EQ(chunks.value.size(), 3u);
    EXPECT_TRUE(chunks.value.at({-1, 0}).subchunks.empty());
    EXPECT_TRUE(chunks.value.at({1000, -1000}).subchunks.empty());
    const ChunkData& chunk = chunks.value.at({0, 0});
    ASSERT_EQ(chunk.subchunks.size(), 1u);
    // The only subchunk is -4, the one that holds the structure's lowest layers when no offset is
    // set.
    const SubChunkBlocks& sub = chunk.subchunks.at(-4);
    EXPECT_EQ(sub.layers[0][0], kStone);
    EXPECT_EQ(sub.layers[0][8], kAir);  // x 8 lies outside the section's clipped part
    // The second layer has to be filled with the registry's air id. Zeroed or unset memory would
    // show up here.
    for (std::uint32_t id : sub.layers[1]) ASSERT_EQ(id, kAir);
}

// Parses the bytes of a block entity back into tags so that tests can compare by name and type.
// Little endian must match how the reader writes them. The compound is moved out of the pointer
// that read_compound returns, so the result does not depend on the stream.
nbt::tag_compound little_endian_compound(const std::vector<std::uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    return std::move(*nbt::io::stream_reader(in, endian::little).read_compound().second);
}

TEST(ConstructionReader, BlockEntitiesTakeIdsFromNamesAndNormalisedNumbers) {
    const auto registry = make_registry();
    ConstructionReader reader(*registry);
    ASSERT_TRUE(reader.read(construction_file("block_entities")).ok);
    const ChunkPos origin{0, 0};
    const auto entities = reader.get_block_entities(std::span(&origin, 1));
    ASSERT_TRUE(entities.ok) << entities.error;
    // The x coordinate alone is enough as a key, because the loop checks that y and z are the same
    // for all of them.
    std::map<std::int32_t, nbt::tag_compound> by_x;
    for (const BlockEntity& entity : entities.value.at(origin)) {
        // Positions are given in world height: an element at y 2 of the structure is expected at 2
        // - kWorldFloorOffset.
        EXPECT_EQ(entity.position.y, 2 - kWorldFloorOffset);
        EXPECT_EQ(entity.position.z, 4);
        // emplace keeps the first of two entries with the same x. The furnace found at x 6 below
        // therefore shows that the reader itself dropped the earlier element, and not this map.
        by_x.emplace(entity.position.x, little_endian_compound(entity.nbt));
    }
    ASSERT_EQ(by_x.size(), 5u);  // the element without "y" is skipped
    // A later element at the same place replaces the earlier one.
    EXPECT_EQ(by_x.at(6), (nbt::tag_compound{{"id", nbt::tag_string("minecraft:furnace")}}));
    const nbt::tag_compound& own = by_x.at(7);
    // An id among the element's own data is kept as it stands, capital letter included.
    EXPECT_EQ(own.at("id").as<nbt::tag_string>().get(), "Own");
    // Types are checked as well as values, because a number of the right value in another tag type
    // would be a different tag in the written data. Whole numbers are expected as Int, fractions
    // as Double.
    EXPECT_EQ(own.at("count").get_type(), nbt::tag_type::Int);
    EXPECT_EQ(own.at("count").as<nbt::tag_int>().get(), 5);
    EXPECT_EQ(own.at("ratio").get_type(), nbt::tag_type::Double);
    EXPECT_EQ(own.at("ratio").as<nbt::tag_double>().get(), 0.5);
    EXPECT_EQ(own.at("big").as<nbt::tag_int>().get(), 7);
    const auto& flags = own.at("flags").as<nbt::tag_list>();
    // The elements of a list are normalised like single members, and -1 has to keep its sign on
    // the way.
    ASSERT_EQ(flags.el_type(), nbt::tag_type::Int);
    EXPECT_EQ(flags[1].as<nbt::tag_int>().get(), -1);
    // Normalising reaches into nested compounds too.
    EXPECT_EQ(own.at("inner").as<nbt::tag_compound>().at("depth").as<nbt::tag_int>().get(), -2);
    EXPECT_EQ(own.at("arr").get_type(), nbt::tag_type::Int_Array);
    EXPECT_EQ(by_x.at(8), (nbt::tag_compound{{"id", nbt::tag_string("barrel")}}));
    // The full compound is compared, so this also shows that no id was added to an element that
    // has none to give.
    EXPECT_EQ(by_x.at(9), (nbt::tag_compound{{"keep", nbt::tag_double(2.25)}}));
    EXPECT_EQ(by_x.at(11), (nbt::tag_compound{{"id", nbt::tag_string("skull")}}));
}

TEST(ConstructionReader, ReadingFromMemoryMatchesReadingTheFile) {
    const auto registry = make_registry();
    ConstructionReader from_file(*registry);
    ConstructionReader from_memory(*registry);
    const auto file = construction_file("crossing");
    ASSERT_TRUE(from_file.read(file).ok);
    const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(file);
    // The string is built from a range and not from a C string, so zero bytes within the file are
    // kept.
    ASSERT_TRUE(from_memory.read_bytes(std::string(bytes.begin(), bytes.end())).ok);
    EXPECT_EQ(from_memory.size(), from_file.size());
    EXPECT_EQ(from_memory.count_non_air_blocks().value, from_file.count_non_air_blocks().value);
    EXPECT_EQ(structure_chunk_blocks(from_memory, kAir), structure_chunk_blocks(from_file, kAir));
    // The first 20 bytes of a file that is otherwise good. The message names offset 20, which is
    // where the data ends.
    const std::string truncated(bytes.begin(), bytes.begin() + 20);
    EXPECT_EQ(from_memory.read_bytes(truncated).error, "parse Construction failed: file is truncated at offset 20");
    // The failed read drops what the good read before it had stored, so chunks are refused as if
    // nothing had been read.
    EXPECT_EQ(from_memory.get_chunks(all_columns(from_memory)).error,
              "materialize Construction chunks failed: Construction source has not been read");
}

TEST(ConstructionReader, RefusalsOfTheStructureItself) {
    const auto registry = make_registry();
    ConstructionReader reader(*registry);
    const auto missing = construction_folder() / "missing.construction";
    EXPECT_EQ(reader.read(missing).error,
              "parse Construction failed: cannot open Construction file: " + missing.string());
    EXPECT_EQ(testkit::read_from_world_error(reader), "Construction has no Oxle FromMCWorld capability");
    // Asked before any successful read. The request has to fail with a message and not return an
    // empty chunk, which would look like a structure without blocks there.
    const ChunkPos origin{0, 0};
    EXPECT_EQ(reader.get_chunks(std::span(&origin, 1)).error,
              "materialize Construction chunks failed: Construction source has not been read");

    testkit::TempDir folder;
    const auto moved = folder / "moved.construction";
    // The test deletes its input further down, so it works on a copy and leaves the shared test
    // files alone.
    std::filesystem::copy_file(construction_file("selection_clip"), moved);
    ASSERT_TRUE(reader.read(moved).ok);
    // An empty visitor is refused with a message of its own. Calling an empty std::function would
    // throw instead.
    EXPECT_EQ(reader.visit_chunks(std::span(&origin, 1), ChunkVisitor{}).error, "Construction chunk visitor is empty");
    int visits = 0;
    // A chunk asked for twice is visited twice. The list of positions is taken as given and not
    // reduced to distinct ones.
    const std::vector<ChunkPos> twice{origin, origin};
    ASSERT_TRUE(reader.visit_chunks(twice, [&](ChunkPos, const ChunkData&) {
        ++visits;
        return make_ok();
    }).ok);
    EXPECT_EQ(visits, 2);
    // The error of the visitor comes back word for word, without the prefix that the reader puts
    // before its own failures.
    EXPECT_EQ(reader.visit_chunks(twice, [](ChunkPos, const ChunkData&) { return make_error("stop"); }).error, "stop");
    // Chunk data is read from the file again on request, so a file that was read successfully must
    // stay in place for as long as chunks are wanted.
    std::filesystem::remove(moved);
    EXPECT_EQ(reader.get_chunks(std::span(&origin, 1)).error,
              "materialize Construction chunks failed: cannot reopen Construction file: " + moved.string());
    // An empty request succeeds although the file is gone, since it needs nothing from it.
    EXPECT_TRUE(reader.get_chunks({}).ok);
}

TEST(ConstructionReader, ReadingAgainStartsAfresh) {
    const auto registry = make_registry();
    ConstructionReader reader(*registry);
    ASSERT_TRUE(reader.read(construction_file("block_entities")).ok);
    // The second read must replace all that the first one stored: the size and count are those of
    // the new file, and the chunk at the origin has an empty list of block entities.
    ASSERT_TRUE(reader.read(construction_file("palette_states")).ok);
    EXPECT_EQ(reader.size(), (Size{7, 1, 1}));
    EXPECT_EQ(reader.count_non_air_blocks().value, 6u);
    const ChunkPos origin{0, 0};
    EXPECT_TRUE(reader.get_block_entities(std::span(&origin, 1)).value.at(origin).empty());
    // A refused file leaves the reader empty. Size and count go back to zero and do not keep the
    // values of the file read before.
    EXPECT_FALSE(reader.read(construction_file("version_one")).ok);
    EXPECT_EQ(reader.size(), Size{});
    EXPECT_EQ(reader.count_non_air_blocks().value, 0u);
}

TEST(ConstructionReader, UnknownNamesRegisterTheUnknownBlockOnce) {
    RuntimeRegistry registry;  // knows no block at all
    ConstructionReader reader(registry);
    ASSERT_TRUE(reader.read(construction_file("palette_states")).ok);
    // Looked up after the read, because the registry starts out empty and the reader has to add
    // the unknown block to it.
    const auto unknown = registry.find_runtime_id_by_name("minecraft:unknown", {});
    ASSERT_TRUE(unknown.has_value());
    const auto blocks = structure_chunk_blocks(reader, registry.air_runtime_id);
    ASSERT_EQ(blocks.size(), 6u);
    // Six blocks all share this one id, so names that cannot be resolved do not each get an entry
    // of their own.
    for (const auto& [pos, id] : blocks) EXPECT_EQ(id, *unknown);
}

// Through detection, the exported reader, a conversion and a placement with
// the generated mapping assets.
TEST(ConstructionReader, OpensConvertsAndPlacesWithAssets) {
    kr_context* context = testkit::full_assets_context();
    // Without the generated assets there is no context to work with, and the skip leaves the test
    // before the pointer is used.
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const auto input = construction_file("assets");
    kr_reader* reader = kr_reader_open(context, input.string().c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    ASSERT_EQ(kr_reader_info(reader, &info), 1);
    // The reader can be closed at once because the checks below use only the numbers already
    // copied into info.
    kr_reader_close(reader);
    EXPECT_EQ(info.format_id, kConstructionId);
    EXPECT_EQ(info.size_x, 20);
    EXPECT_EQ(info.size_y, 3);
    EXPECT_EQ(info.size_z, 18);
    // 20 * 3 * 18 is 1080 positions, and three fifths of them are 648. Multiplying by 3 before
    // dividing by 5 keeps the integer division exact.
    EXPECT_EQ(info.non_air_blocks, 20u * 3 * 18 * 3 / 5);  // entries 1 to 3 of every five

    // Opens the same file through the internal interface with the context's registry, since the
    // exported one above gave only totals. Later comparisons by runtime id hold only while all
    // structures use this one registry.
    const auto opened = open_structure(input, context->registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    const RuntimeRegistry& assets = context->registry;
    const auto blocks = structure_chunk_blocks(*opened.value, assets.air_runtime_id);
    EXPECT_EQ(blocks.size(), info.non_air_blocks);
    // Index (x * 3 + y) * 18 + z: (0, 0, 1) is entry 1, (0, 0, 2) entry 2, (0, 0, 3) entry 3.
    EXPECT_EQ(assets.find_block_state(blocks.at({0, 0, 1}))->name, "minecraft:stone");
    EXPECT_EQ(assets.find_block_state(blocks.at({0, 0, 2}))->name, "minecraft:glass");
    EXPECT_EQ(assets.find_block_state(blocks.at({0, 0, 3}))->name, "minecraft:oak_stairs");
    const ChunkPos origin{0, 0};
    const auto entities = opened.value->get_block_entities(std::span(&origin, 1));
    // size is asserted before element 0 is used, because an empty list would make that access
    // invalid.
    ASSERT_EQ(entities.value.at(origin).size(), 1u);
    EXPECT_EQ(little_endian_compound(entities.value.at(origin)[0].nbt).at("id").as<nbt::tag_string>().get(),
              "minecraft:chest");

    testkit::TempDir folder;
    const auto schem = folder / "assets.schem";
    ASSERT_EQ(kr_convert(context, input.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1)
        << kr_last_error(context);
    const auto converted = open_structure(schem, context->registry, OpenOptions{});
    ASSERT_TRUE(converted.ok) << converted.error;
    // The converted file must give the same ids at the same positions, not just the same number of
    // blocks. Both maps come from the same registry, so their ids can be compared directly.
    EXPECT_EQ(structure_chunk_blocks(*converted.value, assets.air_runtime_id), blocks);

    // The world is opened again as an input of its own, which shows that what was placed can be
    // read back.
    const auto world = folder / "assets.world";
    ASSERT_EQ(kr_to_world(context, input.string().c_str(), world.string().c_str(), 0, 0, 0), 1)
        << kr_last_error(context);
    kr_reader* placed = kr_reader_open(context, world.string().c_str(), 0);
    ASSERT_NE(placed, nullptr) << kr_last_error(context);
    ASSERT_EQ(kr_reader_info(placed, &info), 1);
    kr_reader_close(placed);
    // Only the number of blocks is compared for the world. info was filled again just before, so
    // this is the world's count and not the one from the first reader.
    EXPECT_EQ(info.non_air_blocks, blocks.size());
}

}  // namespace
}  // namespace korvel
