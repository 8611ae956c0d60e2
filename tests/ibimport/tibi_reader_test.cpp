// TIBI files read as structures: the two inflate passes, the key, the spool,
// the tables and commands within the budget, and expansion per request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/command_streams/md5_digest.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "ibimport/ibimport_test_support.hpp"
#include "platform/diagnostics.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Commands point at these rows by position from 0, not by the number that opens a row: stone
// carries 1 but is row 0, which is why Row below starts at kRowStone = 0. A row added here needs
// its Row entry at the same place, or the later commands name the wrong block.
const json kBlocks = json::array({json::array({1, "minecraft:stone"}), json::array({2, "air"}),
                                  json::array({3, "wool"}), json::array({4, ""}),
                                  json::array({5, "oak_stairs [upside_down_bit=false, weirdo_direction=\"1\"] trailing"}),
                                  json::array({6, "minecraft:oak_log[axis=x]"}), json::array({7, "no_such_block"})});
// Property rows also count from 0. Row 0 is the empty text that setblock and fill use by default,
// row 1 starts with the number 3, and row 2 holds a 3 that does not lead the text.
const json kProperties = json::array({json::array({1, ""}), json::array({2, "3 more words"}), json::array({3, "x3"})});

json tibi(const std::string& name, const std::vector<json>& commands, const json& extra = json::object()) {
    json entry{{"name", name}, {"blocks", kBlocks}, {"properties", kProperties}, {"commands", json(commands)}};
    entry.update(extra);
    return entry;
}

// Command type 0, with the block and property given as table rows.
json setblock(int block, int x, int y, int z, int property = 0) { return json::array({0, block, x, y, z, property}); }
// Block table rows of kBlocks.
enum Row { kRowStone, kRowAir, kRowWool, kRowEmpty, kRowStairs, kRowLog, kRowUnknown, kRowCount };

// Command type 1 with two corners. Both corners belong to the box and may come in either order:
// 5,5,5 to 3,6,4 covers x 3..5, y 5..6 and z 4..5, which is 3 * 2 * 2 = 12 cells.
json fill(int block, int x, int y, int z, int x2, int y2, int z2, int property = 0) {
    return json::array({1, block, x, y, z, x2, y2, z2, property});
}

// Runs during static initialisation, so the entries are registered before a test body asks
// GeneratedFiles for its folder. It reads kBlocks and kProperties, which are ready by then because
// they stand above it in the same source.
const bool kTibiFiles = [] {
    add_generated("tibi", tibi("basic.tibi", {fill(kRowStone, 5, 5, 5, 3, 6, 4), setblock(kRowAir, 4, 5, 4),
                                              setblock(kRowAir, 3, 5, 4), setblock(kRowStone, 9, 5, 5)},
                               {{"header_hex", "0102030405060708090a0b0c0d0e0f"}}));
    add_generated("tibi", tibi("resolve.tibi", {setblock(kRowWool, 0, 0, 0, 1), setblock(kRowWool, 1, 0, 0),
                                                setblock(kRowEmpty, 2, 0, 0), setblock(kRowStairs, 3, 0, 0),
                                                setblock(kRowLog, 4, 0, 0), setblock(kRowUnknown, 5, 0, 0),
                                                setblock(kRowStone, 6, 0, 0, 2), setblock(kRowStone, 7, 0, 0, 1)}));
    add_generated("tibi", tibi("air_over_stone.tibi", {fill(kRowStone, 0, 0, 0, 3, 3, 3), fill(kRowAir, 0, 0, 0, 3, 3, 3)}));
    // The table has 7 rows, 0 to 6, so kRowCount is the first index past its end.
    add_generated("tibi", tibi("index_at_size.tibi", {setblock(kRowCount, 0, 0, 0)}));
    // Property 3 is one past the last of the three property rows.
    add_generated("tibi", tibi("property_at_size.tibi", {setblock(kRowStone, 0, 0, 0, 3)}));
    // 2147483648 is 2^31, one more than an int32 holds. The int parameters of setblock cannot
    // carry it, so the whole command list is replaced through `extra`.
    add_generated("tibi", tibi("x_too_big.tibi", {setblock(0, 0, 0, 0)},
                               {{"commands", json::array({json::array({0, 0, 2147483648ull, 0, 0, 0})})}}));
    // A type other than 0 and 1, so the file holds a command but none that places blocks.
    add_generated("tibi", tibi("only_type_2.tibi", {json::array({2, 0, 1, 2, 3, 0})}));
    add_generated("tibi", tibi("far_setblock.tibi", {setblock(0, 2147483647, 0, 0)}));
    // Both x values fit an int32, but the width from 0 to 2147483647 is 2^31 cells and does not.
    add_generated("tibi", tibi("too_wide.tibi", {setblock(0, 0, 0, 0), setblock(0, 2147483647, 0, 0)}));
    // 200 * 500 * 200 cells are 20,000,000 in all, yet one chunk column of them is just 16 * 16 *
    // 500 = 128,000.
    add_generated("tibi", tibi("big_fill.tibi", {fill(0, 0, 0, 0, 199, 499, 199)}));
    // 16 * 62,500 * 16 = 16,000,000 cells, all of them in the column at 0,0, so asking for that
    // one column asks for the entire fill.
    add_generated("tibi", tibi("over_16m.tibi", {fill(0, 0, 0, 0, 15, 62500, 15)}));
    // The same 16,000,000 cells stacked in a single 1 by 1 shaft. They spread over 1,000,000
    // subchunks, where the fill above touches 3,907.
    add_generated("tibi", tibi("tall.tibi", {fill(0, 0, 0, 0, 0, 15999999, 0)}));
    // Two boxes of 8 cells that share the corner 1,1,1: they cover 15 different cells inside a 3 *
    // 3 * 3 frame.
    add_generated("tibi", tibi("overlap_count.tibi", {fill(0, 0, 0, 0, 1, 1, 1), fill(0, 1, 1, 1, 2, 2, 2)}));
    add_generated("tibi", tibi("repeated_fill.tibi", {fill(0, 0, 0, 0, 1, 1, 1), fill(0, 0, 0, 0, 1, 1, 1),
                                                      fill(0, 0, 0, 0, 1, 1, 1)}));
    // Two fills of 4,096 columns each use the whole cell limit of a 512 KiB
    // budget, so the setblock and the later glass fill are unindexed.
    add_generated("tibi", tibi("unindexed.tibi", {fill(0, 0, 0, 0, 1023, 0, 1023), fill(0, 1024, 0, 0, 2047, 0, 1023),
                                                  setblock(kRowUnknown, 5, 1, 5), fill(kRowLog, 0, 1, 0, 31, 1, 15)}));
    // `decoded_hex` gives the decoded bytes with the header included, while `payload_hex` below
    // gives what follows the header. These 14 bytes are one short of a header.
    add_generated("tibi", tibi("fourteen.tibi", {}, {{"decoded_hex", "000102030405060708090a0b0c0d"}}));
    // Exactly a header and nothing after it, so the first count has no byte to read.
    add_generated("tibi", tibi("fifteen.tibi", {}, {{"decoded_hex", "000102030405060708090a0b0c0d0e"}}));
    // Level 0 stores the data instead of compressing it, which keeps the stream longer than the 20
    // bytes that are left of it. The reader then runs out of input at compressed offset 20.
    add_generated("tibi", tibi("truncated.tibi", {fill(0, 0, 0, 0, 9, 9, 9)}, {{"truncate_to", 20}, {"level", 0}}));
    add_generated("tibi", tibi("trailing.tibi", {setblock(0, 0, 0, 0)}, {{"trailing_hex", "deadbeef"}}));
    add_generated("tibi", tibi("longer.tibi", {setblock(0, 0, 0, 0), setblock(0, 1, 0, 0)}));
    // As a varint this is four groups of seven set bits and then 15 << 28, which makes
    // 4,294,967,295 rows.
    add_generated("tibi", tibi("block_count_big.tibi", {}, {{"payload_hex", "ffffffff0f"}}));
    // Nine bytes carry 63 bits between them, so the tenth starts at bit 63. Its value 2 would set
    // bit 64, which a 64-bit number does not have.
    add_generated("tibi", tibi("varint_overflow.tibi", {}, {{"payload_hex", "80808080808080808002"}}));
    // Both bytes have the continuation bit set, so the varint still expects a byte when the
    // payload ends.
    add_generated("tibi", tibi("varint_cut.tibi", {}, {{"payload_hex", "8080"}}));
    // One row with the number 0 and a text length of 10, followed by a single byte. The text
    // starts at payload offset 3, the offset the error reports.
    add_generated("tibi", tibi("text_cut.tibi", {}, {{"payload_hex", "01000a41"}}));
    // 1,100,000 lies above both limits tried on this file, 1,000,000 bytes and 1 MiB (1,048,576
    // bytes).
    add_generated("tibi", tibi("big_decode.tibi", {}, {{"payload_zeros", 1100000}}));
    for (const char* text : {"", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
                             "12345678901234567890123456789012345678901234567890123456789012345678901234567890"}) {
        // Named by text length, which differs for the six texts (0, 1, 3, 14, 26 and 80), so no
        // two entries collide and the MD5 test can rebuild the name from the text alone.
        add_generated("md5", json{{"name", "md5_" + std::to_string(std::string_view(text).size())}, {"text", text}});
    }
    return true;
}();

// Holds one reader at a time in `tibi`, with `temp` as its spool folder, so that a test can tell
// from the folder whether a spool file was left behind.
class TibiReaderTest : public ::testing::Test {
protected:
    // Replaces the reader with a new one, so nothing from an earlier read in the same test carries
    // over. References from an earlier call dangle after this. A zero budget or limit leaves that
    // option unset.
    TibiReader& reader(std::uint64_t budget = 0, bool spool = true, std::uint64_t limit = 0) {
        tibi = std::make_unique<TibiReader>(*registry);
        tibi->set_options(budget, spool, temp.path(), limit);
        return *tibi;
    }
    // Finds `name` in the generated folder. Tests with an input elsewhere, or with a hook to set
    // before the read, call reader() and read through it themselves.
    Result<void> read(const std::string& name, std::uint64_t budget = 0, bool spool = true, std::uint64_t limit = 0) {
        return reader(budget, spool, limit).read(GeneratedFiles::get() / name);
    }
    // Looks up one cell by asking for its chunk column alone. Coordinates are relative to the
    // structure's lowest corner: in basic.tibi, 6,0,1 is the file's 9,5,5.
    std::uint32_t block(std::int32_t x, std::int32_t y, std::int32_t z) const {
        const ChunkPos pos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))};
        const auto chunks = tibi->get_chunks(std::span(&pos, 1));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // method has one to return.
        EXPECT_TRUE(chunks.ok) << chunks.error;
        const ChunkData& column = chunks.value.at(pos);
        const auto sub = column.subchunks.find(static_cast<std::int32_t>(subchunk_key_of_height(y)));
        // A subchunk that is absent from the column counts as air.
        if (sub == column.subchunks.end()) return kAir;
        return sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                       static_cast<std::uint32_t>(floor_mod16(y)),
                                                       static_cast<std::uint32_t>(floor_mod16(z)))];
    }
    // Looks for anything in the folder, so a test that puts its own input into `temp` has to
    // remove it before asking.
    bool spool_left() const { return !fs::is_empty(temp.path()); }

    // Declared before `tibi`, so the reader is destroyed ahead of the registry it was built from.
    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    std::unique_ptr<TibiReader> tibi;
    testkit::TempDir temp;
};

TEST_F(TibiReaderTest, ReadsBoxesMovedToTheOrigin) {
    ASSERT_TRUE(read("basic.tibi").ok);
    // The lowest corner is 3,5,4 and the highest 9,6,5, so the size is 7, 2, 2. The lone stone at
    // x = 9 is what widens it beyond the fill.
    EXPECT_EQ(tibi->size(), (Size{7, 2, 2}));
    EXPECT_EQ(block(0, 0, 0), kStone);
    EXPECT_EQ(block(2, 1, 1), kStone);
    EXPECT_EQ(block(1, 0, 0), kStone) << "an air setblock places nothing";
    EXPECT_EQ(block(6, 0, 1), kStone);
    // 12 cells of the fill plus the stone at 9,5,5. The two air setblocks lie inside the fill and
    // take nothing off.
    EXPECT_EQ(tibi->count_non_air_blocks().value, 13u);
    EXPECT_FALSE(spool_left());
    EXPECT_EQ(testkit::read_from_world_error(*tibi), "TIBI has no Oxle FromMCWorld capability");
}

TEST_F(TibiReaderTest, BlockTextsResolve) {
    ASSERT_TRUE(read("resolve.tibi").ok);
    std::vector<std::uint32_t> ids;
    // One id per command in file order, with air and unknown blocks kept, so the list lines up
    // with the commands of resolve.tibi.
    for (const TibiCommand& c : tibi->commands()) ids.push_back(c.runtime_id);
    // wool: legacy data 3, else unknown; an empty text is air; quoted values
    // lose their quotes; a Java state through the fuzzy tables; a property
    // text without a leading number, or a number the name has no entry for,
    // leaves the name's own identifier.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{kWool3, kUnknown, kAir, kStairs, kOakLogX, kUnknown, kStone, kStone}));
}

TEST_F(TibiReaderTest, AirFillsKeepWhatLiesBelowAndOverlapsCountTwice) {
    ASSERT_TRUE(read("air_over_stone.tibi").ok);
    EXPECT_EQ(block(2, 2, 2), kStone);
    ASSERT_TRUE(read("overlap_count.tibi").ok);
    // 8 + 8, although the shared corner makes just 15 different cells: the count adds up fills and
    // does not look for overlap.
    EXPECT_EQ(tibi->count_non_air_blocks().value, 16u);
    // Three fills of one 2^3 box sum to 24: the count stops at the volume.
    ASSERT_TRUE(read("repeated_fill.tibi").ok);
    EXPECT_EQ(tibi->count_non_air_blocks().value, 8u);
}

TEST_F(TibiReaderTest, FailuresNameTheirCause) {
    const std::string p = "parse TIBI failed: ";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"index_at_size.tibi", p + "TIBI command #0 references an out-of-range table index"},
        {"property_at_size.tibi", p + "TIBI command #0 references an out-of-range table index"},
        {"x_too_big.tibi", p + "TIBI command #0 x coordinate exceeds int32"},
        {"only_type_2.tibi", p + "TIBI has no setblock or fill commands"},
        {"too_wide.tibi", p + "TIBI dimensions exceed int32"},
        {"fourteen.tibi", p + "TIBI decoded payload is shorter than 15-byte header"},
        {"fifteen.tibi", p + "TIBI block table count has truncated varint at payload offset 0"},
        {"truncated.tibi", p + "TIBI raw DEFLATE is truncated at compressed offset 20"},
        {"block_count_big.tibi", p + "TIBI block table count is invalid or exceeds limit"},
        {"varint_overflow.tibi", p + "TIBI block table count varint overflows at payload offset 0"},
        {"varint_cut.tibi", p + "TIBI block table count has truncated varint at payload offset 0"},
        {"text_cut.tibi", p + "TIBI block table entry #0 is truncated at payload offset 3"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(read(name).error, message) << name;
        // A failed read has to clear its spool as well, whichever step it failed in.
        EXPECT_FALSE(spool_left()) << name;
    }
    testkit::write_file_bytes(temp.path() / "empty.tibi", {});
    // A file of no bytes is refused for its size, not reported as a truncated stream.
    EXPECT_EQ(reader().read(temp.path() / "empty.tibi").error, p + "TIBI compressed size is invalid");
    fs::remove(temp.path() / "empty.tibi");
}

TEST_F(TibiReaderTest, OptionsAndLimits) {
    const std::string p = "parse TIBI failed: ";
    // The path does not exist, yet the error is about the spool: the options are checked before
    // the file is looked at. The same path with a spool allowed gives the stat error further down.
    EXPECT_EQ(reader(0, false).read("/no/such/file.tibi").error,
              p + "capability error: TIBI reader requires a seekable temporary decoded spool because its XOR key "
                  "depends on decoded length; allow_temporary_spool=false");
    // 524,287 is one byte below 512 KiB, and the next line shows that exactly 512 KiB is accepted.
    EXPECT_EQ(read("basic.tibi", 524287).error, p + "TIBI reader soft_memory_budget must be at least 512 KiB");
    EXPECT_TRUE(read("basic.tibi", 524288).ok);
    // 15 bytes have room for the header but for no payload.
    EXPECT_EQ(read("basic.tibi", 0, true, 15).error,
              p + "TIBI temporary_file_limit is too small for the decoded header and payload");
    // The limit is printed in whole MiB, and 1,000,000 / 1,048,576 rounds down to 0.
    EXPECT_EQ(read("big_decode.tibi", 0, true, 1000000).error, p + "TIBI decoded payload exceeds 0 MiB");
    {
        // The variable stands in for a limit the caller left unset, never for one it set.
        const testkit::ScopedEnv megabytes(platform::kTibiMaxDecodedVariable, "1");
        EXPECT_EQ(read("big_decode.tibi").error, p + "TIBI decoded payload exceeds 1 MiB");
        EXPECT_EQ(read("big_decode.tibi", 0, true, 1000000).error, p + "TIBI decoded payload exceeds 0 MiB");
    }
    EXPECT_TRUE(read("trailing.tibi").ok) << "bytes after the stream are ignored";
    EXPECT_EQ(reader().read("/no/such/file.tibi").error, p + "cannot stat TIBI file: /no/such/file.tibi");
    EXPECT_FALSE(spool_left());
}

TEST_F(TibiReaderTest, AFileChangedBetweenPassesFails) {
    const fs::path file = temp.path() / "changing.tibi";
    fs::copy_file(GeneratedFiles::get() / "basic.tibi", file);
    TibiReader& r = reader();
    // Runs after the first inflate pass and before the second, and swaps in a file with different
    // commands. The hook belongs to this one reader, so the read must go through `r`: the read()
    // helper would build a new reader without it.
    r.set_between_passes_hook([&] { fs::copy_file(GeneratedFiles::get() / "longer.tibi", file, fs::copy_options::overwrite_existing); });
    const Result<void> result = r.read(file);
    // rfind with position 0 matches at the start alone, so this pins the beginning of the message
    // and leaves its ending free.
    EXPECT_EQ(result.error.rfind("parse TIBI failed: TIBI input changed between raw DEFLATE passes", 0), 0u) << result.error;
    fs::remove(file);
    EXPECT_FALSE(spool_left());
}

TEST_F(TibiReaderTest, EdgesOfTheFrame) {
    ASSERT_TRUE(read("far_setblock.tibi").ok);
    // The cell lies at x = 2147483647, but moving the lowest corner to the origin leaves a frame
    // of one cell.
    EXPECT_EQ(tibi->size(), (Size{1, 1, 1}));
    EXPECT_EQ(block(0, 0, 0), kStone);
    ASSERT_TRUE(read("big_fill.tibi").ok);
    const ChunkPos origin{0, 0};
    const auto column = tibi->get_chunks(std::span(&origin, 1));
    ASSERT_TRUE(column.ok) << column.error;
    std::uint64_t stone = 0;
    // 500 layers reach into 32 subchunks, the last of them filled for 4 layers, so the stone is
    // summed over the whole column.
    for (const auto& [key, sub] : column.value.at(origin).subchunks) stone += std::count(sub.layers[0].begin(), sub.layers[0].end(), kStone);
    EXPECT_EQ(stone, 16u * 16u * 500u);
    // The read itself succeeds; the refusal comes from get_chunks, since the limit is on what one
    // request expands.
    ASSERT_TRUE(read("over_16m.tibi").ok);
    EXPECT_EQ(tibi->get_chunks(std::span(&origin, 1)).error, "TIBI fill 请求展开量超过限制");
    ASSERT_TRUE(read("tall.tibi").ok);
    EXPECT_EQ(tibi->get_chunks(std::span(&origin, 1)).error, "TIBI 请求展开量超过限制");
}

TEST_F(TibiReaderTest, UnindexedSetblocksLoseToALaterFillInEitherOrder) {
    ASSERT_TRUE(read("unindexed.tibi", 524288).ok);
    // The log fill spans x 0..31 and so reaches both chunks. Asking in both orders shows that the
    // result for chunk 0,0 does not depend on which chunk is expanded first.
    for (const std::vector<ChunkPos>& order : {std::vector<ChunkPos>{{0, 0}, {1, 0}}, std::vector<ChunkPos>{{1, 0}, {0, 0}}}) {
        const auto chunks = tibi->get_chunks(order);
        ASSERT_TRUE(chunks.ok) << chunks.error;
        const auto& sub = chunks.value.at({0, 0}).subchunks.at(static_cast<std::int32_t>(subchunk_key_of_height(1)));
        // The setblock put an unknown block here and the fill comes later in the file, so the log
        // must win. One layer down, the first stone fill shows through untouched.
        EXPECT_EQ(sub.layers[0][frame_layer_index(5, 1, 5)], kOakLogX);
        EXPECT_EQ(sub.layers[0][frame_layer_index(5, 0, 5)], kStone);
    }
}

TEST_F(TibiReaderTest, Md5MatchesRfc1321AndHashlib) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : vectors) {
        // Split in two pieces, so the pieces are taken as one text.
        const Md5Digest digest = md5_digest({std::string_view(text).substr(0, text.size() / 2), std::string_view(text).substr(text.size() / 2)});
        std::string actual;
        for (const std::uint8_t b : digest) actual += "0123456789abcdef"[b >> 4], actual += "0123456789abcdef"[b & 15];
        EXPECT_EQ(actual, hex) << text;
        std::ifstream hashlib(GeneratedFiles::get() / ("md5_" + std::to_string(text.size())));
        std::string python;
        // Takes a single word, so a line end after the digest does not matter. If the file is
        // absent the word stays empty and the comparison below fails.
        hashlib >> python;
        EXPECT_EQ(actual, python) << text;
    }
}

}  // namespace
}  // namespace korvel::ibimport_test
