// The same blocks written by a Python generator in all seven layouts read to
// the same structure; V7 streams and hostile files fail with their messages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "gangban/gangban_test_support.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using gangban_test::SmallRegistry;

// The names must match those the generator script writes. Tests also loop over this map to cover
// all layouts, and read_layout throws for an id that is not in it.
const std::map<StructureId, std::string> kLayoutFiles = {
    {kGangBanV1Id, "v1.json"}, {kGangBanV2Id, "v2.json"}, {kGangBanV3Id, "v3.json"}, {kGangBanV4Id, "v4.json"},
    {kGangBanV5Id, "v5.json"}, {kGangBanV6Id, "v6.json"}, {kGangBanV7Id, "v7.reb"}};

// The generated files are shared by the whole suite, while the registry is made anew for each
// test. Tests read a layout through read_layout, or build a GangBanStructure themselves when they
// need its budget or its error text.
class GangBanLayoutsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the Python script is not started again for
    // each test. The folder has to exist before the script writes into it.
    static void SetUpTestSuite() {
        folder = new testkit::TempDir();
        gangban_test::run_layouts_script(folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    std::unique_ptr<GangBanStructure> read_layout(StructureId id) {
        auto structure = std::make_unique<GangBanStructure>(blocks.registry, id);
        const Result<void> read = structure->read(folder->path() / kLayoutFiles.at(id));
        // A fatal assertion cannot be used in a function that returns a value, so after a failed
        // read the caller still gets the structure, and its own checks run on.
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }

    // Block-entity bytes by structure position.
    static std::map<std::array<std::int32_t, 3>, std::string> block_entities(const IStructure& structure) {
        std::map<std::array<std::int32_t, 3>, std::string> found;
        std::vector<ChunkPos> positions;
        // Block entities are requested by chunk, so every chunk column under the structure is
        // listed first. A size of 8 by 27 needs one chunk along x and two along z.
        for (std::int32_t cx = 0; cx < chunk_count_x(structure.size()); ++cx) {
            for (std::int32_t cz = 0; cz < chunk_count_z(structure.size()); ++cz) positions.push_back({cx, cz});
        }
        const auto entities = structure.get_block_entities(positions);
        EXPECT_TRUE(entities.ok) << entities.error;
        for (const auto& [chunk, list] : entities.value) {
            for (const BlockEntity& entity : list) {
                // Entity positions are relative to the chunk in x and z, and y counts from the
                // world floor. Chunk z 1 with local z 10 becomes structure z 26, and adding the
                // floor offset makes the lowest layer y 0.
                found[{chunk.x * 16 + entity.position.x, entity.position.y + kWorldFloorOffset,
                       chunk.z * 16 + entity.position.z}] = std::string(entity.nbt.begin(), entity.nbt.end());
            }
        }
        return found;
    }

    static testkit::TempDir* folder;
    // GoogleTest builds a new fixture object for each test, so an unknown block registered while
    // one test reads does not carry over into the next.
    SmallRegistry blocks;
};

testkit::TempDir* GangBanLayoutsTest::folder = nullptr;

// V1 is checked against literal positions first and then serves as the reference for all layouts.
// The block ids can be compared directly because every structure here reads through the same
// registry.
TEST_F(GangBanLayoutsTest, EveryLayoutReadsTheSameBlocks) {
    const auto v1 = read_layout(kGangBanV1Id);
    const auto reference = testkit::non_air_blocks(*v1, blocks.registry.air_runtime_id);
    // The generator's box runs from (-3, 5, -6) to (4, 8, 20); the V3 header gives the same box.
    EXPECT_EQ(v1->size(), (Size{8, 4, 27}));
    ASSERT_EQ(reference.size(), 8U);
    // Positions count from the low corner of the generator's box, so (0, 0, 8) here is (-3, 5, 2)
    // there, and (4, 1, 26) is (1, 6, 20).
    EXPECT_EQ(reference.at({0, 0, 8}), blocks.stone);
    EXPECT_EQ(reference.at({7, 0, 8}), blocks.granite);
    EXPECT_EQ(reference.at({3, 2, 0}), blocks.red_wool);
    // unknown() falls back to 0, the air id, when the name is not registered. The reference holds
    // no air, so this check also proves that the read registered the unknown block.
    EXPECT_EQ(reference.at({4, 1, 26}), blocks.unknown());
    EXPECT_EQ(reference.at({5, 0, 8}), blocks.command_block);
    EXPECT_EQ(reference.at({6, 0, 8}), blocks.repeating_command_block);
    EXPECT_EQ(reference.at({6, 1, 9}), blocks.chest);
    for (const auto& [id, file] : kLayoutFiles) {
        SCOPED_TRACE(file);
        const auto structure = read_layout(id);
        EXPECT_EQ(structure->size(), v1->size());
        EXPECT_EQ(testkit::non_air_blocks(*structure, blocks.registry.air_runtime_id), reference);
        EXPECT_EQ(structure->count_non_air_blocks().value, reference.size());
        // The box starts at (-3, 5, -6), yet the offset is zero: the file's own origin is not
        // passed on.
        EXPECT_EQ(structure->offset(), (BlockPos{0, 0, 0}));
    }
}

// Layouts with the same fields must agree to the byte, not just in number. The counts show what
// each group adds: 2 with commands alone, 3 with items, 4 with the SNBT text as well.
TEST_F(GangBanLayoutsTest, BlockEntitiesAgreeWhereLayoutsCarryTheSameFields) {
    std::map<StructureId, std::map<std::array<std::int32_t, 3>, std::string>> found;
    for (const auto& [id, file] : kLayoutFiles) found[id] = block_entities(*read_layout(id));
    // Commands only in V1 and V2; commands and items in V5 to V7; the SNBT text besides in V3 and V4.
    EXPECT_EQ(found[kGangBanV1Id].size(), 2U);
    EXPECT_EQ(found[kGangBanV1Id], found[kGangBanV2Id]);
    EXPECT_EQ(found[kGangBanV3Id].size(), 4U);
    EXPECT_EQ(found[kGangBanV3Id], found[kGangBanV4Id]);
    EXPECT_EQ(found[kGangBanV5Id].size(), 3U);
    EXPECT_EQ(found[kGangBanV5Id], found[kGangBanV6Id]);
    EXPECT_EQ(found[kGangBanV6Id], found[kGangBanV7Id]);
    // One layout from each group is enough, since the comparisons above tie the others to it.
    for (const StructureId id : {kGangBanV1Id, kGangBanV3Id, kGangBanV5Id}) {
        SCOPED_TRACE(int(id));
        GangBanStructure structure(blocks.registry, id);
        ASSERT_TRUE(structure.read(folder->path() / kLayoutFiles.at(id)).ok);
        const auto command = testkit::block_entity_at(structure, 5, 0, 8);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->at("Command").as<nbt::tag_string>().get(), "say hi");
        EXPECT_EQ(command->at("CustomName").as<nbt::tag_string>().get(), "Greeter");
        EXPECT_EQ(command->at("id").as<nbt::tag_string>().get(), "CommandBlock");
    }
    // V1 is left out because its group carries no items.
    for (const StructureId id : {kGangBanV3Id, kGangBanV5Id}) {
        GangBanStructure structure(blocks.registry, id);
        ASSERT_TRUE(structure.read(folder->path() / kLayoutFiles.at(id)).ok);
        const auto chest = testkit::block_entity_at(structure, 6, 1, 9);
        ASSERT_NE(chest, nullptr);
        EXPECT_EQ(chest->at("id").as<nbt::tag_string>().get(), "Chest");
        const auto& items = chest->at("Items").as<nbt::tag_list>();
        // This must be fatal, as the lines below index the second item.
        ASSERT_EQ(items.size(), 2U);
        EXPECT_EQ(items[1].as<nbt::tag_compound>().at("Name").as<nbt::tag_string>().get(), "minecraft:stone");
        EXPECT_EQ(static_cast<std::int8_t>(items[1].as<nbt::tag_compound>().at("Count").as<nbt::tag_byte>().get()), 64);
    }
}

// The V6 JSON text, compressed here, serves as a valid V7 payload, and the cases damage or extend
// it. The messages tell apart a stream that ends early, bytes that are not zlib data and a file
// that cannot be opened.
TEST_F(GangBanLayoutsTest, V7StreamsFailWithTheirCause) {
    const auto v6 = testkit::read_file_bytes(folder->path() / "v6.json");
    const std::string packed = gangban_test::zlib_of(std::string(v6.begin(), v6.end()));
    // Each case gets a fresh structure and overwrites the same file, so no state from an earlier
    // read can affect the result.
    const auto outcome = [&](const std::string& bytes) {
        GangBanStructure structure(blocks.registry, kGangBanV7Id);
        const std::filesystem::path file = folder->path() / "case.reb";
        testkit::write_file_text(file, bytes);
        const Result<void> read = structure.read(file);
        return read.ok ? std::string("ok") : read.error;
    };
    // Without its Adler-32 trailer the stream is cut, though the JSON text decoded whole.
    EXPECT_EQ(outcome(packed.substr(0, packed.size() - 4)),
              "parse GangBanV7 failed: zlib stream truncated at compressed offset " + std::to_string(packed.size() - 4));
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the offset open.
    EXPECT_EQ(outcome(packed.substr(0, packed.size() / 2)).rfind(
                  "parse GangBanV7 failed: zlib stream truncated at compressed offset ", 0),
              0U);
    EXPECT_EQ(outcome(std::string(v6.begin(), v6.end())).rfind(
                  "parse GangBanV7 failed: zlib decode failed at compressed offset ", 0),
              0U);
    // An empty file opens normally and counts as a stream cut at its first byte, not as a file
    // that cannot be opened.
    EXPECT_EQ(outcome(""), "parse GangBanV7 failed: zlib stream truncated at compressed offset 0");
    // Bytes after the end of the zlib stream are ignored.
    EXPECT_EQ(outcome(packed + "tail"), "ok");
    GangBanStructure missing(blocks.registry, kGangBanV7Id);
    EXPECT_EQ(missing.read(folder->path() / "absent.reb").error,
              "parse GangBanV7 failed: cannot open compressed GangBan file: " + (folder->path() / "absent.reb").string());
    GangBanStructure plain(blocks.registry, kGangBanV6Id);
    EXPECT_EQ(plain.read(folder->path() / "absent.json").error,
              "parse GangBanV6 failed: cannot open GangBan file: " + (folder->path() / "absent.json").string());
}

// Raw DEFLATE of the input, ended with the given flush.
std::string deflate_piece(z_stream& stream, const std::string& input, int flush) {
    // The stream keeps its state between calls, so the pieces returned for successive inputs join
    // into one DEFLATE stream.
    std::string out;
    std::string buffer(1 << 16, '\0');
    // zlib declares its input pointer without const but only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // A completely filled buffer means that more output may be pending, so deflate is called again
    // with the same flush. Space left over means that the input and the flush are finished.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream, flush);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
}

// The zlib trailer stores its checksum with the highest byte first: 0x01020304 becomes the bytes
// 1, 2, 3, 4.
std::string big_endian32(uLong value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// The zlib streams of prefix + `count` copies of `unit` + suffix, and of the same with `extra` added.
// A full flush resets the compressor, so one compressed 1 MiB run is repeated rather than recompressed,
// and the Adler-32 of the repeats is combined, not recomputed.
std::pair<std::string, std::string> deflate_twins(const std::string& prefix, const std::string& unit,
                                                  std::uint64_t count, const std::string& suffix,
                                                  const std::string& extra) {
    z_stream stream{};
    // Negative window bits select raw DEFLATE without header or trailer. Both are added by hand
    // below, because the compressor sees the repeated run only once and could not compute the
    // checksum of the whole text.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // unit must be 1 byte to 1 MiB long, or a division here or below would be by zero. For the
    // two-byte unit "0," a run holds 524288 copies; a count of 2^30 - 3 then takes 2047 whole runs
    // and leaves 524285 copies for rest.
    const std::uint64_t per_run = (std::uint64_t{1} << 20) / unit.size();
    std::string run;
    for (std::uint64_t i = 0; i < per_run; ++i) run += unit;
    std::string rest;
    for (std::uint64_t i = 0; i < count % per_run; ++i) rest += unit;
    std::string body = deflate_piece(stream, prefix, Z_FULL_FLUSH);
    // The prefix is flushed before this, so the compressed run cannot refer back to it. A full
    // flush also ends on a byte boundary, which lets the copies be joined as plain strings.
    const std::string compressed_run = deflate_piece(stream, run, Z_FULL_FLUSH);
    for (std::uint64_t i = 0; i < count / per_run; ++i) body += compressed_run;
    const auto text_sum = [&](const std::string& tail) {
        uLong sum = adler32(adler32(1, nullptr, 0), reinterpret_cast<const Bytef*>(prefix.data()),
                            static_cast<uInt>(prefix.size()));
        // This sum starts from 1, the Adler-32 start value, because adler32_combine joins two sums
        // that were each computed on their own.
        const uLong run_sum = adler32(1, reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(run.size()));
        for (std::uint64_t i = 0; i < count / per_run; ++i) sum = adler32_combine(sum, run_sum, static_cast<z_off_t>(run.size()));
        const std::string last = rest + tail;
        return adler32(sum, reinterpret_cast<const Bytef*>(last.data()), static_cast<uInt>(last.size()));
    };
    // The copy has to be made before either ending is written: Z_FINISH closes a stream, and both
    // endings must continue from the same state after the runs.
    z_stream twin{};
    EXPECT_EQ(deflateCopy(&twin, &stream), Z_OK);
    // The two-byte zlib header for DEFLATE with a 32 KiB window, which agrees with the 15 window
    // bits above. The length is given because the bytes are raw data, not text.
    const std::string header("\x78\xda", 2);
    std::string exact = header + body + deflate_piece(stream, rest + suffix, Z_FINISH) + big_endian32(text_sum(suffix));
    std::string over = header + body + deflate_piece(twin, rest + suffix + extra, Z_FINISH) +
                       big_endian32(text_sum(suffix + extra));
    // The copy has its own memory, so both streams must be ended.
    deflateEnd(&stream);
    deflateEnd(&twin);
    return {std::move(exact), std::move(over)};
}

TEST_F(GangBanLayoutsTest, DecodedSizeCapAndBudgetBomb) {
    // One entry of 2^30 - 3 zeros: the whole text is exactly 2^31 bytes, its twin one byte more.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 31;
    // The length adds up to 2 for the prefix, 2 * (2^30 - 3) for the units and 4 for the suffix,
    // which is 2^31. The blank at the end of the suffix and the extra one are only JSON
    // whitespace, so the twins hold the same value.
    const auto [exact, over] = deflate_twins("[[", "0,", (kCap - 6) / 2, "0]] ", " ");
    // A 2 MB file whose one entry would take gigabytes: refused by the budget in little memory, after
    // the rest of the stream was inflated to exactly the cap without complaint.
    EXPECT_LT(exact.size(), std::size_t{3} << 20);
    GangBanStructure structure(blocks.registry, kGangBanV7Id);
    structure.set_soft_memory_budget(std::uint64_t{16} << 20);
    EXPECT_EQ(structure.read_bytes(exact).error,
              "parse GangBanV7 failed: entry index 0: element exceeds soft_memory_budget");
    // One byte more: the stored inflate failure replaces the parse's.
    EXPECT_EQ(structure.read_bytes(over).error, "parse GangBanV7 failed: decoded GangBan payload exceeds 2 GiB");
}

TEST_F(GangBanLayoutsTest, ManyObjectsInOneValueAreEachReadOnce) {
    // 30,000 empty objects in one block array and as members of one "grids":
    // reading them must not search the container again for every object that ends.
    std::string elements;
    std::string members;
    // Each piece ends in a comma, so the documents below must follow it with one more element or
    // member to stay valid JSON.
    for (int i = 0; i < 30000; ++i) {
        elements += "{},";
        members += "\"k" + std::to_string(i) + "\":{},";
    }
    // Each document with the message of a budget its one big value passes.
    const std::vector<std::pair<std::string, std::string>> documents = {
        {R"([{}, ["minecraft:stone"], {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0, )" + elements + "{}]]}]",
         "parse GangBanV4 failed: block index 0: element exceeds soft_memory_budget"},
        {R"([{}, ["minecraft:stone"], {"grids": {)" + members + R"("x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]]}])",
         "parse GangBanV4 failed: chunk index 0: element exceeds soft_memory_budget"},
    };
    for (const auto& [text, over_budget] : documents) {
        GangBanStructure structure(blocks.registry, kGangBanV4Id);
        const Result<void> read = structure.read_bytes(text);
        EXPECT_TRUE(read.ok) << read.error;
        // The same structure and text have just been read without this limit, so the refusal can
        // come only from the budget.
        structure.set_soft_memory_budget(65536);
        EXPECT_EQ(structure.read_bytes(text).error, over_budget);
    }
}

// 100,000 nested arrays are put where each layout meets them differently: as a root entry, inside
// a command object and inside a block array. The outcome may be success or a parse error; what
// must not happen is that recursion exhausts the stack and ends the test process.
TEST_F(GangBanLayoutsTest, DeepRootEntriesNeverCrash) {
    constexpr int kDepth = 100000;
    // The brackets balance, so the documents are well-formed JSON and depth is the only unusual
    // thing about them.
    const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    const std::vector<std::pair<StructureId, std::string>> documents = {
        {kGangBanV6Id, "[" + deep + ", [\"minecraft:stone\"]]"},
        {kGangBanV2Id, R"([{"id": 0, "p": [0, 0, 0], "cmds": {"x": )" + deep + R"(}}, {"list": ["minecraft:stone"]}])"},
        {kGangBanV4Id, R"([{}, ["minecraft:stone"], {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0, )" + deep + "]]}]"},
        {kGangBanV3Id, "[" + deep + "]"},
    };
    for (const auto& [id, text] : documents) {
        GangBanStructure structure(blocks.registry, id);
        const Result<void> read = structure.read_bytes(text);
        EXPECT_TRUE(read.ok || read.error.rfind("parse GangBan", 0) == 0) << read.error;
    }
}

}  // namespace
}  // namespace korvel
