// Every failure of the mapping-asset load: its message, and whether the new
// palette was installed before it (the other tables never are).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "asset_folder.hpp"

namespace korvel::assets_test {
namespace {

// Each case pairs a faulty set of asset files with the exact error the load must return, and says
// whether the new palette is in place afterwards. The cases come from one table and run twice,
// once with the mapping text as written and once padded past 1 MiB, through one helper that writes
// a fresh folder, loads it into a fresh registry and looks at what the registry then holds. Faults
// that need something missing or unreadable on disk cannot be put as file texts, so separate tests
// at the end set those up by hand. Nothing is shared between runs, so their order does not matter.
struct FailureCase {
    // Printed when a case fails and also turned into its test name, so it must be non-empty and
    // differ from the other labels in more than punctuation.
    const char* label;
    std::string mapping_text;                    // the whole mapping file
    // Written into the same folder as the mapping file before the load. An empty map means the
    // fault lies in the mapping file itself.
    std::map<std::string, std::string> companions;  // file name -> text
    // Compared as a whole, not as a prefix, so rows that quote the JSON library's own text depend
    // on its wording too.
    std::string expected_message;
    // True for faults met after the palette went in: the load still fails, but the registry
    // already answers with the new identifiers.
    bool palette_installed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.label; }

// The members are pasted in as raw JSON after a comma, so they must not be empty: an empty text
// would give {"schema": 1, } and turn the intended fault into a syntax error. Rows that test the
// schema itself write out their whole text instead.
std::string mapping(const std::string& members) { return "{\"schema\": 1, " + members + "}"; }
// For faults behind the palette check: the palette here is a good one that holds air as 0 and
// stone as 1, which expect_failure looks up afterwards. The extra member is passed without a
// leading comma, or as an empty text for none.
std::string with_small_palette(const std::string& more) { return mapping(small_palette_members(more)); }

// Gives the inside of a JSON array without its brackets: a count of 3 gives 0,0,0 and a count of 0
// gives an empty text. The table asks for 65535 entries, one short of the length the load demands.
std::string zero_list(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "0" : ",0";
    return list;
}

// Each row should hold a single fault, so that its message can have one cause. The last rows break
// this on purpose and pin down which of two faults wins; reordering the steps of the load changes
// their results.
std::vector<FailureCase> failure_cases() {
    // A mapping file with nothing wrong in it, so in the rows that use it the fault can come only
    // from the companion file.
    const std::string valid = with_small_palette("");
    // Rows with false come first, then those with true. Range faults sit right at the edge, such
    // as 256 for a block, 32768 for item data and 65536 for legacy data. In the row with two
    // repeated identifiers the palette order is 7, 3, 7, 3: the second 7 comes before the second
    // 3, so 7 is the one reported although 3 is smaller.
    return {
        {"root is an array", "[1, 2]", {}, "方块映射资产 schema 无效", false},
        {"schema 2", "{\"schema\": 2, \"palette\": []}", {}, "方块映射资产 schema 无效", false},
        {"schema missing", "{\"palette\": []}", {}, "方块映射资产 schema 无效", false},
        {"palette missing", "{\"schema\": 1}", {}, "方块映射资产 schema 无效", false},
        {"palette an object", "{\"schema\": 1, \"palette\": {}}", {}, "方块映射资产 schema 无效", false},
        {"schema a string", "{\"schema\": \"1\", \"palette\": []}", {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is string", false},
        {"entry not an object", mapping(R"("palette": [{"name": "air"}, 5])"), {}, "方块映射 palette 条目无效", false},
        {"name not a string", mapping(R"("palette": [{"name": "air"}, {"name": 3}])"), {},
         "方块映射 palette 条目无效", false},
        {"property not an object", mapping(R"("palette": [{"name": "air"}, {"name": "a", "states": {"p": 1}}])"), {},
         "方块映射 state 条目无效", false},
        {"property without value",
         mapping(R"("palette": [{"name": "air"}, {"name": "a", "states": {"p": {"type": "int"}}}])"), {},
         "方块映射 state 条目无效", false},
        {"property value a number",
         mapping(R"("palette": [{"name": "air"}, {"name": "a", "states": {"p": {"type": "int", "value": 1}}}])"), {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be string, but is number", false},
        {"unknown type word",
         mapping(R"("palette": [{"name": "air"}, {"name": "a", "states": {"p": {"type": "float", "value": "1"}}}])"),
         {}, "方块映射 state 类型无效: float", false},
        {"version a string", mapping(R"("palette": [{"name": "air", "version": "1"}])"), {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is string", false},
        {"only air has properties",
         mapping(R"("palette": [{"name": "minecraft:air", "states": {"p": {"type": "int", "value": "1"}}}])"), {},
         "方块映射 palette 缺少 minecraft:air", false},
        {"air spelled Air", mapping(R"("palette": [{"name": "Air"}])"), {}, "方块映射 palette 缺少 minecraft:air",
         false},
        {"identifier 7 twice",
         mapping(R"("palette": [{"name": "air"}, {"name": "a", "source_runtime_id": 7},
                                {"name": "b", "source_runtime_id": 3}, {"name": "c", "source_runtime_id": 7},
                                {"name": "d", "source_runtime_id": 3}])"),
         {}, "方块映射 source_runtime_id 重复: 7", false},
        {"syntax error", "{\"schema\": 1, \"palette\": [", {},
         "解析方块映射资产失败: [json.exception.parse_error.101] parse error at line 1, column 27: syntax error "
         "while parsing value - unexpected end of input; expected '[', '{', or a literal",
         false},
        {"65535 Schematic indices", with_small_palette("\"schematic_indices\": [" + zero_list(65535) + "]"), {},
         "schematic 映射长度不是 65536", true},
        {"one Schematic index", with_small_palette(R"("schematic_indices": ["x"])"), {},
         "schematic 映射长度不是 65536", true},
        {"reverse file not an object", valid, {{"schematic_reverse.json", "[]"}}, "Schematic 反向映射资产不是对象",
         true},
        {"reverse key with trailing text", valid, {{"schematic_reverse.json", R"({"5a": {"block": 1, "data": 0}})"}},
         "Schematic 反向映射条目无效: 5a", true},
        {"reverse block 256", valid, {{"schematic_reverse.json", R"({"5": {"block": 256, "data": 0}})"}},
         "Schematic 反向映射条目无效: 5", true},
        {"reverse data signed", valid, {{"schematic_reverse.json", R"({"5": {"block": 1, "data": -1}})"}},
         "Schematic 反向映射条目无效: 5", true},
        {"reverse data missing", valid, {{"schematic_reverse.json", R"({"5": {"block": 1}})"}},
         "Schematic 反向映射条目无效: 5", true},
        {"reverse key without digits", valid, {{"schematic_reverse.json", R"({"x": {"block": 1, "data": 0}})"}},
         "解析方块映射资产失败: invalid stoul argument", true},
        {"reverse key too large", valid,
         {{"schematic_reverse.json", R"({"99999999999": {"block": 1, "data": 0}})"}},
         "解析方块映射资产失败: stoul argument out of range", true},
        {"Java pairs file not an object", valid, {{"schematic_java_reverse.json", "[]"}},
         "Schematic Java 反向映射资产不是对象", true},
        {"Java pair block 256", valid,
         {{"schematic_java_reverse.json", R"({"minecraft:piston[extended=true]": {"block": 256, "data": 8}})"}},
         "Schematic Java 反向映射条目无效: minecraft:piston[extended=true]", true},
        {"Java pair without data", valid, {{"schematic_java_reverse.json", R"({"stone": {"block": 1}})"}},
         "Schematic Java 反向映射条目无效: stone", true},
        {"order root an array", valid, {{"java_conversion_order.json", "[]"}}, "Java 方块转换顺序资产不是对象", true},
        {"order -3", valid, {{"java_conversion_order.json", R"({"Stone[b=1]": -3})"}},
         "Java 方块转换顺序值无效: Stone[b=1]", true},
        {"order 2.5", valid, {{"java_conversion_order.json", R"({"minecraft:dirt": 2.5})"}},
         "Java 方块转换顺序值无效: minecraft:dirt", true},
        {"order object without rank", valid, {{"java_conversion_order.json", R"({"minecraft:dirt": {"runtime": 1}})"}},
         "Java 方块转换顺序值无效: minecraft:dirt", true},
        {"order a text", valid, {{"java_conversion_order.json", R"({"minecraft:dirt": "1"})"}},
         "Java 方块转换顺序值无效: minecraft:dirt", true},
        {"runtime states an object", valid, {{"java_runtime_states.json", "{}"}}, "Java runtime 反向映射资产不是数组",
         true},
        {"runtime state not an object", valid, {{"java_runtime_states.json", "[1]"}}, "Java runtime 反向映射条目无效",
         true},
        {"runtime state without runtime", valid, {{"java_runtime_states.json", R"([{"name": "stone"}])"}},
         "Java runtime 反向映射条目无效", true},
        {"runtime state runtime negative", valid,
         {{"java_runtime_states.json", R"([{"runtime": -1, "name": "stone"}])"}}, "Java runtime 反向映射条目无效", true},
        {"runtime state name a number", valid, {{"java_runtime_states.json", R"([{"runtime": 1, "name": 1}])"}},
         "Java runtime 反向映射条目无效", true},
        {"runtime states a list", valid,
         {{"java_runtime_states.json", R"([{"runtime": 1, "name": "stone", "states": []}])"}},
         "Java runtime states 不是对象", true},
        {"runtime property value a number", valid,
         {{"java_runtime_states.json",
           R"([{"runtime": 1, "name": "stone", "states": {"p": {"type": "int", "value": 1}}}])"}},
         "Java runtime state 条目无效", true},
        {"runtime property type unknown", valid,
         {{"java_runtime_states.json",
           R"([{"runtime": 1, "name": "stone", "states": {"p": {"type": "bool", "value": "1"}}}])"}},
         "Java runtime state 类型无效: bool", true},
        {"item table schema 2", valid, {{"java_items.json", R"({"schema": 2, "items": {}})"}},
         "Java 物品表资产 schema 无效", true},
        {"item table without items", valid, {{"java_items.json", R"({"schema": 1})"}}, "Java 物品表资产 schema 无效",
         true},
        {"item a number", valid, {{"java_items.json", R"({"schema": 1, "items": {"stone": 5}})"}},
         "Java 物品表条目无效: stone", true},
        {"item data negative", valid, {{"java_items.json", R"({"schema": 1, "items": {"red_bed": ["bed", -1]}})"}},
         "Java 物品表条目无效: red_bed", true},
        {"item data past a short", valid,
         {{"java_items.json", R"({"schema": 1, "items": {"red_bed": ["bed", 32768]}})"}}, "Java 物品表条目无效: red_bed",
         true},
        {"item pair of three", valid, {{"java_items.json", R"({"schema": 1, "items": {"red_bed": ["bed", 14, 1]}})"}},
         "Java 物品表条目无效: red_bed", true},
        {"legacy data 15a", with_small_palette(R"("legacy_to_runtime": {"stone": {"15a": 1}})"), {},
         "legacy_to_runtime data 无效: 15a", true},
        {"legacy data 65536", with_small_palette(R"("legacy_to_runtime": {"stone": {"65536": 1}})"), {},
         "legacy_to_runtime data 无效: 65536", true},
        {"legacy data -1", with_small_palette(R"("legacy_to_runtime": {"stone": {"-1": 1}})"), {},
         "legacy_to_runtime data 无效: -1", true},
        {"legacy data x", with_small_palette(R"("legacy_to_runtime": {"stone": {"x": 1}})"), {},
         "解析方块映射资产失败: invalid stoul argument", true},
        {"legacy order a boolean", with_small_palette(R"("legacy_state_order": {"stone": {"{}": true}})"), {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is boolean", true},
        {"java value a text", with_small_palette(R"("java_to_runtime": {"minecraft:stone": "1"})"), {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is string", true},
        {"BDX index a text", with_small_palette(R"("bdx_117_indices": ["x"])"), {},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is string", true},
        // Of two faults the one the load meets first is reported: the companion
        // files and the mapping file's tables interleave in a fixed order.
        {"reverse file before a BDX index", with_small_palette(R"("bdx_117_indices": ["x"])"),
         {{"schematic_reverse.json", "[]"}}, "Schematic 反向映射资产不是对象", true},
        {"reverse file before a Java value", with_small_palette(R"("java_to_runtime": {"minecraft:stone": "1"})"),
         {{"schematic_reverse.json", "[]"}}, "Schematic 反向映射资产不是对象", true},
        {"Java value before the order file", with_small_palette(R"("java_to_runtime": {"minecraft:stone": "1"})"),
         {{"java_conversion_order.json", "[]"}},
         "解析方块映射资产失败: [json.exception.type_error.302] type must be number, but is string", true},
        {"runtime states before legacy data", with_small_palette(R"("legacy_to_runtime": {"stone": {"15a": 1}})"),
         {{"java_runtime_states.json", "{}"}}, "Java runtime 反向映射资产不是数组", true},
        {"runtime states before a thrown legacy fault", with_small_palette(R"("legacy_to_runtime": {"stone": {"x": 1}})"),
         {{"java_runtime_states.json", "{}"}}, "Java runtime 反向映射资产不是数组", true},
        {"Schematic indices before the reverse file", with_small_palette(R"("schematic_indices": [1])"),
         {{"schematic_reverse.json", "[]"}}, "schematic 映射长度不是 65536", true},
    };
}

// Holds no state of its own; it only carries the parameter, so each row runs once for every TEST_P
// below.
class MappingFailure : public ::testing::TestWithParam<FailureCase> {};

// The mapping text is a separate argument so that a caller can pass a padded copy while the
// companions and the expected result still come from the row. It returns void because the ASSERT
// macros need that, and a failed ASSERT leaves only this helper, not the calling test.
void expect_failure(const FailureCase& failure, const std::string& mapping_text) {
    AssetFolder folder;
    folder.write_mapping_text(mapping_text);
    for (const auto& [name, text] : failure.companions) folder.write_file(name, text);

    // A new registry for each run: the checks below rely on its starting state, with air at 1 and
    // no palette loaded.
    RuntimeRegistry registry;
    const Result<void> loaded = registry.load_block_mappings(folder.mapping_file());
    ASSERT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, failure.expected_message);
    // Stone at 1 and air at 0 are the positions in the small palette. Air tells the two outcomes
    // apart, since it stands at 1 until a palette is installed.
    if (failure.palette_installed) {
        EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:stone", {}), 1u);
        EXPECT_EQ(registry.air_runtime_id, 0u);
    } else {
        EXPECT_FALSE(registry.find_runtime_id_by_name("minecraft:stone", {}));
        // The rows that fail this early name no stone, so these two identifiers carry the check.
        // In an untouched registry air is 1 and the next new state gets 2; a palette that had
        // slipped in would have moved them.
        EXPECT_EQ(registry.air_runtime_id, 1u);
        EXPECT_EQ(registry.get_or_assign_runtime_id(BlockState{"minecraft:dirt", {}, 0}), 2u);
    }
    // The upgrade function and the other tables are never installed by a failed load.
    EXPECT_FALSE(registry.find_schematic_runtime_id(0, 0));
    // Stands outside the branch because it holds for both outcomes: an installed palette does not
    // mean that any other table was filled.
    EXPECT_TRUE(registry.bdx_runtime_table(117).empty());
}

// The files stay below the size that brings in workers. The longest row has 65535 zeros and 65534
// commas, 131069 characters, plus a short frame, against 1048576 for 1 MiB.
TEST_P(MappingFailure, ReportsItsMessageAndInstallsThePaletteOnlyWhenChecked) {
    expect_failure(GetParam(), GetParam().mapping_text);
}

// A mapping file of 1 MiB or more is read with workers beside the calling
// thread; every fault is reported just the same. Blanks after the value make
// the file that large without changing what it holds.
TEST_P(MappingFailure, WithWorkersReportsTheSameFault) {
    // Only the syntax error row leaves early, and it then counts as passed. Its text has 26
    // characters and its message names column 27, a number the added blanks would shift.
    const FailureCase& failure = GetParam();
    // A syntax error's message names where the text ends.
    if (failure.expected_message.find("parse_error") != std::string::npos) return;
    // The padding alone is 1048576 characters, so every row reaches the limit however short its
    // text is. It goes at the end because whitespace after the value is valid JSON.
    expect_failure(failure, failure.mapping_text + std::string(std::size_t{1} << 20, ' '));
}

// GoogleTest accepts only letters, digits and underscores in these names and stops on a duplicate.
// The label "order -3" becomes order__3 and "order 2.5" becomes order_2_5, so two labels that
// differ only in a space or a sign would collide.
INSTANTIATE_TEST_SUITE_P(Cases, MappingFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.label)) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char can hold for bytes outside ASCII.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// The folder exists but no mapping text is ever written to it, so opening the file is what fails,
// and the message must end with its path.
TEST(MappingFiles, MissingMappingFileCannotBeOpened) {
    AssetFolder folder;
    RuntimeRegistry registry;
    const Result<void> loaded = registry.load_block_mappings(folder.mapping_file());
    EXPECT_EQ(loaded.error, "无法打开方块映射资产: " + folder.mapping_file().string());
}

// The palette entry 5 is a fault in its own right. Getting the schema message instead proves that
// the upgrade schemas are loaded before the palette is looked at.
TEST(MappingFiles, MissingUpgradeSchemasFailBeforeThePalette) {
    AssetFolder folder;
    folder.write_mapping_members(R"("palette": [5])");
    // Removing this file leaves the schema directory present but empty, which has a message of its
    // own; the directory itself goes in the next step.
    std::filesystem::remove(folder.path() / "block_upgrade_schemas" / "0000_none.json");
    RuntimeRegistry registry;
    EXPECT_EQ(registry.load_block_mappings(folder.mapping_file()).error, "block upgrade schema 目录为空");
    folder.remove_upgrade_schemas();
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(registry.load_block_mappings(folder.mapping_file()).error.rfind("加载 block upgrade schemas 失败: ", 0),
              0u);
    // Checked after both failed loads on the same registry: neither of them moved air from its
    // starting value.
    EXPECT_EQ(registry.air_runtime_id, 1u);
}

// Each message is a prefix that the full path of the companion completes, so the comparison covers
// the whole text.
TEST(MappingFiles, CompanionThatCannotBeOpenedFailsWithItsPath) {
    const std::vector<std::pair<std::string, std::string>> companions = {
        {"schematic_reverse.json", "无法打开 Schematic 反向映射资产: "},
        {"schematic_java_reverse.json", "无法打开 Schematic Java 反向映射资产: "},
        {"java_conversion_order.json", "无法打开 Java 方块转换顺序资产: "},
        {"java_runtime_states.json", "无法打开 Java runtime 反向映射资产: "},
    };
    for (const auto& [name, message] : companions) {
        // A new folder for each companion: in a shared one the unreadable entries of earlier
        // rounds would still be there and could be reported first.
        AssetFolder folder;
        folder.write_mapping_members(small_palette_members());
        std::filesystem::create_directory(folder.path() / name);  // present, but no file to read
        RuntimeRegistry registry;
        EXPECT_EQ(registry.load_block_mappings(folder.mapping_file()).error, message + (folder.path() / name).string());
    }
}

// A companion that is not valid JSON is reported under the same prefix as a broken mapping file,
// unlike one that parses but has the wrong shape, which gets a message naming its own table.
TEST(MappingFiles, CompanionWithSyntaxErrorFailsAsParseFailure) {
    AssetFolder folder;
    folder.write_mapping_members(small_palette_members());
    // Breaks off where the value of "runtime" should follow, so the parser fails before any check
    // of the entry can run.
    folder.write_file("java_runtime_states.json", "[{\"runtime\": ");
    RuntimeRegistry registry;
    EXPECT_EQ(registry.load_block_mappings(folder.mapping_file()).error.rfind("解析方块映射资产失败: [json.exception.parse_error.101]", 0), 0u);
}

}  // namespace
}  // namespace korvel::assets_test
