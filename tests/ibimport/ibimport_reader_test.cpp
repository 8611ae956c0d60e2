// IBImport files read as structures: framing, script grammar and state lists,
// the move to the origin, chunk columns and the request bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/command_streams/ibimport_structure.hpp"
#include "ibimport/ibimport_test_support.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;

// A "[]" settings segment, then empty segments up to `n` after the script.
std::string many_empty_segments(int n) {
    // A segment is its length, a key byte and then its bytes: 02 00 5b 5d is two bytes under key
    // 0, "[]". Each further "0000" is an empty segment. The settings segment counts towards `n`,
    // so the loop starts at 1.
    std::string hex = "02005b5d";
    for (int i = 1; i < n; ++i) hex += "0000";
    return hex;
}

// For n = 3 the list is [p0=1,p1=1,p2=1]; the names differ so that each one counts as its own
// property.
std::string properties(int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += (i ? ",p" : "p") + std::to_string(i) + "=1";
    return text + "]";
}

// Most limits come as a pair of files, one at the limit and one just past it.
// FailuresNameTheirCause reads the second kind and ValidEdgesRead the first.
const bool kReaderFiles = [] {
    // Just the eight letters, without the blank that completes the nine-byte header.
    add_generated("ibimport", json{{"name", "short.ibi"}, {"magic", "IBImport"}});
    add_generated("ibimport", json{{"name", "bad_letter.ibi"}, {"magic", "IBImporx "}, {"segments", {{{"text", "setblock 0 0 0 stone"}}}}});
    add_generated("ibimport", json{{"name", "bad_blank.ibi"}, {"magic", "IBImport_"}, {"segments", {{{"text", "setblock 0 0 0 stone"}}}}});
    add_generated("ibimport", json{{"name", "magic_only.ibi"}});
    add_generated("ibimport", json{{"name", "empty_segment.ibi"}, {"segments", {{{"text", ""}}}}});
    add_generated("ibimport", script_file("comments.ibi", "# a note\n/setblock 0 0 0 stone\nsay hi\n\n"));
    // The tenth byte still announces another one, so the number is too long whatever the eleventh
    // holds.
    add_generated("ibimport", json{{"name", "eleven_bytes.ibi"}, {"tail_hex", "8080808080808080808000"}});
    // Nine bytes of seven bits fill bits 0 to 62, which leaves the tenth room for bit 63 alone.
    // Its value 2 would need bit 64.
    add_generated("ibimport", json{{"name", "tenth_above_one.ibi"}, {"tail_hex", "80808080808080808002"}});
    add_generated("ibimport", json{{"name", "varint_cut.ibi"}, {"tail_hex", "80"}});
    // A length of 5 and then the end of the file, where the key byte should stand.
    add_generated("ibimport", json{{"name", "key_cut.ibi"}, {"tail_hex", "05"}});
    // The command has 20 characters, so a stated length of 21 asks for one byte more than the file
    // has.
    add_generated("ibimport", json{{"name", "one_too_long.ibi"}, {"segments", {{{"text", "setblock 0 0 0 stone"}, {"length", 21}}}}});
    json too_many = script_file("segments_4097.ibi", "setblock 0 0 0 stone");
    // The script and 4096 more make 4097 segments, one past the limit; the file after it stops at
    // exactly 4096.
    too_many["tail_hex"] = many_empty_segments(4096);
    add_generated("ibimport", too_many);
    json enough = script_file("segments_4096.ibi", "setblock 0 0 0 stone");
    enough["tail_hex"] = many_empty_segments(4095);
    add_generated("ibimport", enough);
    // Scripts that differ in a single feature. Error messages quote line numbers, so a line added
    // to one of the failing scripts can change the message expected for it.
    const std::vector<std::pair<const char*, std::string>> scripts = {
        {"fill_short.ibi", "fill 0 0 0 1 1 1"},
        {"setblock_short.ibi", "setblock 0 0 0"},
        {"coords_short.ibi", "setblock 1"},
        {"fraction.ibi", "setblock 1.5 0 0 stone"},
        {"tilde_plus.ibi", "# note\nsetblock 0 ~+1 0 stone"},
        {"plus.ibi", "setblock 0 0 +1 stone"},
        {"trailing_comma.ibi", "setblock 0 0 0 stone [a=1,]"},
        {"leading_equals.ibi", "setblock 0 0 0 stone [=1]"},
        {"empty_value.ibi", "setblock 0 0 0 stone [a=]"},
        {"open_quote.ibi", "setblock 0 0 0 stone [a=\"x]"},
        {"props_129.ibi", "setblock 0 0 0 stone " + properties(129)},
        {"props_128.ibi", "setblock 0 0 0 stone " + properties(128)},
        {"too_wide.ibi", "setblock 0 0 0 stone\nsetblock 2147483647 0 0 stone"},
        {"shift_overflow.ibi", "setblock -2147483648 0 0 stone\nsetblock 2147483647 0 0 stone"},
        {"one_block.ibi", "setblock 10 -5 3 stone"},
        {"upper_case.ibi", "SetBlock 0 0 0 stone\nFILL 1 0 0 2 0 0 dirt\n/fill 0 0 0 9 9 9 glass"},
        {"tilde.ibi", "setblock ~1 ~-2 ~ stone\nsetblock 5 5 5 dirt"},
        {"plain.ibi", "setblock 1 -2 0 stone\nsetblock 5 5 5 dirt"},
        {"reversed_fill.ibi", "fill 5 0 9 1 2 3 stone"},
        {"air_inside.ibi", "fill 0 0 0 4 4 4 stone\nsetblock 2 2 2 air"},
        {"ten_cube.ibi", "fill 0 0 0 9 9 9 stone"},
        {"states.ibi", "setblock 0 0 0 minecraft:oak_stairs [upside_down_bit=false,weirdo_direction=1]\n"
                       "setblock 1 0 0 oak_stairs [\"upside_down_bit\"=false, \"weirdo\\u005fdirection\" = \"1\"]\n"
                       "setblock 2 0 0 oak_stairs[upside_down_bit=false,weirdo_direction=1]\n"
                       "setblock 3 0 0 oak_stairs [upside_down_bit=false,weirdo_direction=1] replace\n"
                       "setblock 4 0 0 oak_stairs [  ]\nsetblock 5 0 0 oak_stairs [upside_down_bit=false,weirdo_direction=01]\n"
                       "setblock 6 0 0 no_such:block\r\n"},
        {"tall_fill.ibi", "fill 0 -2000000 0 0 2000000 0 stone"},
        {"far_apart.ibi", "setblock 0 0 0 stone\nsetblock 100000000 5 100000000 dirt"},
        {"wide_fill.ibi", "fill 0 0 0 1000000 300 1000000 stone"},
        {"wide_fills_and_blocks.ibi", "fill 0 0 0 99999 3 99999 stone\nsetblock 5 1 5 air\nsetblock 200000 0 0 dirt\n"
                                      "fill 0 0 0 99999 0 99999 air\nsetblock 7 0 7 glass"},
        {"byte_order_mark.ibi", "\xEF\xBB\xBFsetblock 3 0 0 stone\nsetblock 0 0 0 dirt"},
    };
    for (const auto& [name, text] : scripts) add_generated("ibimport", script_file(name, text));
    // Lines of 16 MiB are spelled out by the generator: the manifest stays small.
    for (const auto& [name, blanks] : {std::pair{"long_line.ibi", 16777216 - 21}, std::pair{"line_at_limit.ibi", 16777216 - 22}}) {
        // "setblock 0 0 0 stone " has 21 characters and the closing "x" one. With 16777216 - 21
        // blanks the line is 16777217 bytes long, one over the limit; with 16777216 - 22 it meets
        // the limit exactly.
        add_generated("ibimport", json{{"name", name}, {"segments", {{{"text", "setblock 0 0 0 stone "}, {"blanks", blanks}, {"after", "x"}}}}});
    }
    // The same script under three keys, with padding on the first segment and a third segment of
    // raw bytes under a key of its own. KeysPaddingAndLaterSegmentsChangeNothing expects identical
    // commands from all three.
    for (const int key : {0, 90, 255}) {
        json keyed = script_file("key_" + std::to_string(key) + ".ibi", "fill 0 0 0 3 1 2 stone\nsetblock 1 1 1 dirt", key);
        keyed["segments"][0]["pad"] = 5;
        keyed["segments"].push_back({{"key", key}, {"text", "[]"}});
        keyed["segments"].push_back({{"key", 7}, {"hex", "616e797468696e67ff0a00"}});
        add_generated("ibimport", keyed);
    }
    add_generated("ibimport", json{{"name", "padded_zero_then_script.ibi"},
                                   {"segments", {{{"text", "setblock 0 0 0 stone"}}, {{"text", "[]"}}, {{"text", ""}, {"pad", 5}}}}});
    return true;
}();

class IbImportReaderTest : public ::testing::Test {
protected:
    // Each read replaces the structure, so commands kept for a later comparison have to be copied
    // out first.
    Result<void> read(const std::string& name) {
        structure = std::make_unique<IbImportStructure>(*registry);
        return structure->read(GeneratedFiles::get() / name);
    }
    // Looks up one block by way of its chunk column, in coordinates that already include the move
    // to the origin and any offset. A subchunk that the column does not hold counts as air.
    std::uint32_t block(std::int32_t x, std::int32_t y, std::int32_t z) const {
        // Floor division keeps negative positions in the right column: x -20 belongs to column -2
        // at local x 12, where plain division would give column -1.
        const ChunkPos pos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))};
        const auto chunks = structure->get_chunks(std::span(&pos, 1));
        EXPECT_TRUE(chunks.ok) << chunks.error;
        const ChunkData& column = chunks.value.at(pos);
        const auto sub = column.subchunks.find(static_cast<std::int32_t>(subchunk_key_of_height(y)));
        if (sub == column.subchunks.end()) return kAir;
        return sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                       static_cast<std::uint32_t>(floor_mod16(y)),
                                                       static_cast<std::uint32_t>(floor_mod16(z)))];
    }

    // Declared before the structure that is built on it, so it is destroyed after it.
    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    std::unique_ptr<IbImportStructure> structure;
};

TEST_F(IbImportReaderTest, FailuresNameTheirCause) {
    const std::string p = "解析 IBImport 失败: ";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"short.ibi", "无法确定 IBImport 文件大小: 文件过短"},
        {"bad_letter.ibi", "IBImport 文件头无效"},
        {"bad_blank.ibi", "IBImport 文件头无效"},
        {"magic_only.ibi", "IBImport 没有数据段"},
        {"empty_segment.ibi", "IBImport 脚本没有有效 setblock 或 fill"},
        {"comments.ibi", "IBImport 脚本没有有效 setblock 或 fill"},
        {"eleven_bytes.ibi", p + "IBImport 变长整数过长"},
        {"tenth_above_one.ibi", p + "IBImport 变长整数溢出"},
        {"varint_cut.ibi", p + "IBImport varint truncated"},
        {"key_cut.ibi", p + "IBImport 段密钥截断"},
        {"one_too_long.ibi", p + "IBImport 段数据截断: 段长度超过文件剩余数据 (segment 0, offset 11)"},
        {"segments_4097.ibi", p + "IBImport 数据段数量超过限制 4096"},
        {"fill_short.ibi", p + "IBImport 第 1 行 fill 参数不完整"},
        {"setblock_short.ibi", p + "IBImport 第 1 行 setblock 缺少方块名"},
        {"coords_short.ibi", p + "IBImport 第 1 行坐标参数不完整"},
        {"fraction.ibi", p + "IBImport 第 1 行 X 坐标无效: 1.5"},
        {"tilde_plus.ibi", p + "IBImport 第 2 行 Y 坐标无效: ~+1"},
        {"plus.ibi", p + "IBImport 第 1 行 Z 坐标无效: +1"},
        {"trailing_comma.ibi", p + "IBImport 方块状态属性为空"},
        {"leading_equals.ibi", p + "IBImport 方块状态缺少 '='"},
        {"empty_value.ibi", p + "IBImport 方块状态属性无效"},
        {"open_quote.ibi", p + "IBImport 方块状态引号未闭合"},
        {"props_129.ibi", p + "IBImport 方块状态属性过多"},
        {"too_wide.ibi", p + "IBImport X 尺寸超出 int32 范围"},
        {"shift_overflow.ibi", p + "IBImport X 坐标范围超出 int32"},
        {"long_line.ibi", p + "IBImport 第 1 行超过 16777216 bytes 限制"},
    };
    for (const auto& [name, message] : cases) {
        const Result<void> r = read(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error, message) << name;
    }
    // A separate structure, as this path lies outside the generated files that `read` serves. A
    // file that cannot be opened is reported without the parse prefix.
    IbImportStructure missing(*registry);
    EXPECT_EQ(missing.read("/no/such/file.ibi").error, "无法打开 IBImport 文件: /no/such/file.ibi");
}

TEST_F(IbImportReaderTest, ValidEdgesRead) {
    for (const char* name : {"segments_4096.ibi", "props_128.ibi", "line_at_limit.ibi", "padded_zero_then_script.ibi"}) {
        const Result<void> r = read(name);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
    }
}

TEST_F(IbImportReaderTest, WideFillsCountFromTheirBoxes) {
    ASSERT_TRUE(read("wide_fill.ibi").ok);
    // Both ends belong to a fill, so 0 to 1000000 is 1000001 cells. The product is about 3 x
    // 10^14, far too many to visit one by one, and the size_t in front keeps the multiplication
    // from overflowing an int.
    EXPECT_EQ(structure->count_non_air_blocks().value, std::size_t{1000001} * 301 * 1000001);
    // Later boxes win over earlier ones, narrow or wide, inside and outside the wide fills.
    ASSERT_TRUE(read("wide_fills_and_blocks.ibi").ok);
    // The fill has four layers of 10^10 cells and the air fill clears the lowest, which leaves
    // three. The air setblock takes one cell away, while the dirt at x 200000 and the glass at 7 0
    // 7 each add one: 3 x 10^10 - 1 + 1 + 1.
    EXPECT_EQ(structure->count_non_air_blocks().value, std::size_t{100000} * 100000 * 3 + 1);
    // The glass comes after the air fill over the same cell and has to win.
    EXPECT_EQ(block(7, 0, 7), kGlass);
}

TEST_F(IbImportReaderTest, AByteOrderMarkBeforeTheScriptIsSkipped) {
    ASSERT_TRUE(read("byte_order_mark.ibi").ok);
    // Two commands, so the mark did not cost the script its first line.
    EXPECT_EQ(structure->commands().size(), 2u);
    EXPECT_EQ(block(3, 0, 0), kStone);
    EXPECT_EQ(block(0, 0, 0), kDirt);
}

TEST_F(IbImportReaderTest, OneBlockMovesToTheOrigin) {
    ASSERT_TRUE(read("one_block.ibi").ok);
    // The lowest corner 10 -5 3 becomes 0 0 0. The shift is not reported as an offset, which stays
    // zero until a caller sets one.
    EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
    EXPECT_EQ(structure->offset(), (BlockPos{0, 0, 0}));
    EXPECT_EQ(block(0, 0, 0), kStone);
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
    EXPECT_EQ(testkit::read_from_world_error(*structure), "IBImport 导出尚未迁移");
}

TEST_F(IbImportReaderTest, KeysPaddingAndLaterSegmentsChangeNothing) {
    std::vector<std::vector<IbImportCommand>> seen;
    for (const char* name : {"key_0.ibi", "key_90.ibi", "key_255.ibi"}) {
        ASSERT_TRUE(read(name).ok) << name;
        seen.emplace_back(structure->commands().begin(), structure->commands().end());
        // The fill runs over 0 to 3, 0 to 1 and 0 to 2; the dirt lies inside it and adds nothing
        // to the size.
        EXPECT_EQ(structure->size(), (Size{4, 2, 3}));
        EXPECT_EQ(block(1, 1, 1), kDirt);
        EXPECT_EQ(block(3, 0, 2), kStone);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

TEST_F(IbImportReaderTest, CommandWordsAndCoordinates) {
    ASSERT_TRUE(read("upper_case.ibi").ok);
    // Command words match in any case, but the line that begins with a slash is not taken as a
    // command. Had it counted, its glass would have made the size 10 x 10 x 10.
    EXPECT_EQ(structure->commands().size(), 2u);
    EXPECT_EQ(structure->size(), (Size{3, 1, 1}));
    ASSERT_TRUE(read("tilde.ibi").ok);
    const std::vector<IbImportCommand> tilde(structure->commands().begin(), structure->commands().end());
    ASSERT_TRUE(read("plain.ibi").ok);
    // A tilde counts from zero, so "~1 ~-2 ~" has to give the same commands as "1 -2 0".
    EXPECT_EQ(tilde, std::vector<IbImportCommand>(structure->commands().begin(), structure->commands().end()));
    ASSERT_TRUE(read("reversed_fill.ibi").ok);
    // Corners may come in any order: x 5 to 1, y 0 to 2 and z 9 to 3 make 5 x 3 x 7 = 105 blocks.
    EXPECT_EQ(structure->size(), (Size{5, 3, 7}));
    EXPECT_EQ(structure->count_non_air_blocks().value, 105u);
    ASSERT_TRUE(read("air_inside.ibi").ok);
    // The later air command replaces the stone of the fill, which leaves 125 - 1 = 124 blocks.
    EXPECT_EQ(block(2, 2, 2), kAir);
    EXPECT_EQ(block(2, 2, 3), kStone);
    EXPECT_EQ(structure->count_non_air_blocks().value, 124u);
}

TEST_F(IbImportReaderTest, StateListsAndNames) {
    ASSERT_TRUE(read("states.ibi").ok);
    const auto c = structure->commands();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].runtime_id, kStairs);
    // This line also spells the underscore of one quoted key as an escape and puts blanks around
    // "=" and after the comma; neither may change the state.
    EXPECT_EQ(c[1].runtime_id, kStairs) << "a quoted number still names the game's state";
    EXPECT_EQ(c[5].runtime_id, kStairs) << "01 is the int 1";
    // Written against the name, the brackets belong to it: no block the game has.
    EXPECT_EQ(c[2].runtime_id, kUnknown);
    // A mode word after the list, or an empty list, leaves no properties: the name's default.
    EXPECT_EQ(c[3].runtime_id, kStairs);
    EXPECT_EQ(c[4].runtime_id, kStairs);
    // A name of an add-on's own namespace keeps its block beside the tables:
    // no table lookup finds it.
    EXPECT_EQ(registry->find_block_state(c[6].runtime_id).value_or(BlockState{}).name, "no_such:block");
    // The script's line ends in "\r\n", so the name checked above also shows that the carriage
    // return is not taken into it.
    EXPECT_FALSE(registry->find_runtime_id_by_name("no_such:block", {}).has_value());
}

TEST_F(IbImportReaderTest, OffsetsMoveBlocksAndGrowTheSize) {
    ASSERT_TRUE(read("ten_cube.ibi").ok);
    structure->set_offset(BlockPos{-20, 0, 5});
    // The size grows by the distance of the offset in either direction: 10 + 20 on x and 10 + 5 on
    // z.
    EXPECT_EQ(structure->size(), (Size{30, 10, 15}));
    // The cube now covers x -20 to -11 and z 5 to 14. The two stone checks are its opposite
    // corners, and x -10 is the first cell past it.
    EXPECT_EQ(block(-20, 0, 5), kStone);
    EXPECT_EQ(block(-11, 9, 14), kStone);
    EXPECT_EQ(block(-10, 0, 5), kAir);
    EXPECT_EQ(block(0, 0, 0), kAir);
}

TEST_F(IbImportReaderTest, VisitChunksStopsAtTheFirstFailure) {
    ASSERT_TRUE(read("reversed_fill.ibi").ok);
    // The fill is 5 x 7 blocks and fits in the first column. The other two are empty but still
    // belong to the request, so the visitor is called for them as well.
    const std::vector<ChunkPos> positions{{0, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(structure->visit_chunks(positions, ChunkVisitor()).error, "chunk visitor is empty");
    int visits = 0;
    const Result<void> r = structure->visit_chunks(positions, [&](ChunkPos, const ChunkData&) -> Result<void> {
        // The counter rises before the comparison, so the second call is the one that fails; a
        // total of 2 then proves that the third column was not visited.
        return ++visits == 2 ? make_error("stop here") : make_ok();
    });
    EXPECT_EQ(r.error, "stop here");
    EXPECT_EQ(visits, 2);
}

// 6.25 million squared columns, two of them covered: only those are built.
TEST_F(IbImportReaderTest, CountingBuildsOnlyCoveredColumns) {
    ASSERT_TRUE(read("far_apart.ibi").ok);
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
}

TEST_F(IbImportReaderTest, ATallFillEndsWithTheRequestBound) {
    // Reading succeeds because the fill is kept as one command, whatever its height; the bound
    // applies when chunks are requested.
    ASSERT_TRUE(read("tall_fill.ibi").ok);
    const ChunkPos origin{0, 0};
    // The fill is 4000001 blocks high, which is 250001 subchunks in this single column, well past
    // 32768.
    EXPECT_EQ(structure->get_chunks(std::span(&origin, 1)).error, "IBImport 请求展开量超过限制 32768");
    // Counting reports a failure as well, instead of returning a partial number.
    EXPECT_FALSE(structure->count_non_air_blocks().ok);
}

}  // namespace
}  // namespace korvel::ibimport_test
