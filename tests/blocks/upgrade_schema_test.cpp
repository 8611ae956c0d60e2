/*
 * Checks how block states are carried through upgrade schemas read from a folder of JSON files. A
 * test writes its schemas into a temporary folder, loads them into one callable upgrade, passes
 * states through it and compares name, properties and version with fixed values. The loading
 * helpers separate the two outcomes: one expects success and hands on the upgrade, the other
 * expects failure and hands on the error text. The version stamp ties the schemas together,
 * because the stamp one schema leaves decides whether a later one still applies, so the file order
 * matters.
 */
#include <gtest/gtest.h>

#include "blocks/upgrade_schema.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;
using testkit::TempDir;
using testkit::write_file_text;

constexpr std::int32_t kV1_20_0_1 = (1 << 24) | (20 << 16) | (0 << 8) | 1;

// The check does not end the test: a failed load is recorded with its error text, and the value is
// returned even then.
BlockUpgrade load_ok(const std::filesystem::path& folder) {
    auto loaded = load_upgrade_schemas(folder);
    EXPECT_TRUE(loaded.ok) << loaded.error;
    return loaded.value;
}

// An unexpected success is recorded here, and the caller's comparison of the returned text still
// runs after it.
std::string load_error(const std::filesystem::path& folder) {
    auto loaded = load_upgrade_schemas(folder);
    EXPECT_FALSE(loaded.ok);
    return loaded.error;
}

// The upgrade is used after dir has gone out of scope, so it has to carry the parsed schema itself
// and not go back to the file.
BlockUpgrade single_schema(const std::string& json_text) {
    TempDir dir;
    write_file_text(dir / "a.json", json_text);
    return load_ok(dir.path());
}

TEST(UpgradeSchemas, VersionPackingRunsFieldsTogether) {
    auto upgrade = single_schema(
        R"({"maxVersionMajor":1,"maxVersionMinor":21,"maxVersionPatch":60,"maxVersionRevision":33,
            "renamedIds":{"minecraft:a":"minecraft:b"}})");
    BlockState out = upgrade(BlockState{"minecraft:a", {}, 0});
    EXPECT_EQ(out.name, "minecraft:b");
    EXPECT_EQ(out.version, 18168865);
    // Fields are shifted into place without being cut to a byte, so a minor of 256 carries into
    // the major: 256 << 16 equals 1 << 24. The absent major counts as 0, and the fractional
    // revision 1.9 is truncated to 1.
    auto overflow = single_schema(R"({"maxVersionMinor":256,"maxVersionRevision":1.9,"renamedIds":{"a":"b"}})");
    EXPECT_EQ(overflow(BlockState{"a", {}, 0}).version, (1 << 24) | 1);
}

TEST(UpgradeSchemas, NewerStateKeepsNameAndSortsProperties) {
    auto upgrade = single_schema(R"({"maxVersionMajor":1,"renamedIds":{"minecraft:a":"minecraft:b"}})");
    // The version is one above the schema's 1 << 24, so the rename must not happen. The properties
    // are still put in order by name, and of the two z entries the later one, 3, replaces the
    // earlier 1.
    BlockState state{"minecraft:a",
                     {{"z", Type::int_value, "1"}, {"a", Type::int_value, "2"}, {"z", Type::int_value, "3"}},
                     (1 << 24) + 1};
    BlockState out = upgrade(state);
    EXPECT_EQ(out.name, "minecraft:a");
    EXPECT_EQ(out.version, (1 << 24) + 1);
    ASSERT_EQ(out.states.size(), 2u);
    EXPECT_EQ(out.states[0], (BlockStateProperty{"a", Type::int_value, "2"}));
    EXPECT_EQ(out.states[1], (BlockStateProperty{"z", Type::int_value, "3"}));
    state.version = 1 << 24;  // the one schema of its version is done
    EXPECT_EQ(upgrade(state).name, "minecraft:a");
}

// A state stamped with a version has been through the first schema that ends at
// it (the game introduced the stamp with it), not through the later ones the game
// added without a new stamp; a version one schema alone ends at means it is done.
TEST(UpgradeSchemas, StatesSkipOnlyTheFirstSchemaOfTheirVersion) {
    TempDir dir;
    // Builds a schema that ends at 1.0.0.revision and holds a single rename, so the final name
    // shows which files of the chain a to b to c to d to e were applied.
    const auto schema = [](int revision, const char* from, const char* to) {
        return R"({"maxVersionMajor":1,"maxVersionRevision":)" + std::to_string(revision) +
               R"(,"renamedIds":{"minecraft:)" + from + R"(":"minecraft:)" + to + R"("}})";
    };
    write_file_text(dir / "1.json", schema(5, "a", "b"));
    write_file_text(dir / "2.json", schema(5, "b", "c"));
    write_file_text(dir / "3.json", schema(6, "c", "d"));
    write_file_text(dir / "4.json", schema(7, "d", "e"));
    const BlockUpgrade upgrade = load_ok(dir.path());
    struct Case {
        const char* name;
        std::int32_t revision;
        const char* expected;
    };
    // At revision 4 a state is older than the four files and runs the whole chain to e. At 5 only
    // 1.json is skipped: b still goes on through 2.json, while a stays a because its one rename
    // was in the skipped file. Revisions 6 and 7 each belong to a single file, so c at 6 and d at
    // 7 are finished, and d at 6 still takes 4.json. Revision 8 is newer than the whole folder.
    const Case cases[] = {
        {"minecraft:a", 4, "minecraft:e"}, {"minecraft:a", 5, "minecraft:a"}, {"minecraft:b", 5, "minecraft:e"},
        {"minecraft:c", 5, "minecraft:e"}, {"minecraft:c", 6, "minecraft:c"}, {"minecraft:d", 6, "minecraft:e"}, {"minecraft:d", 7, "minecraft:d"},
        {"minecraft:c", 8, "minecraft:c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upgrade(BlockState{c.name, {}, (1 << 24) | c.revision}).name, c.expected)
            << c.name << " at revision " << c.revision;
    }
}

// The sections are listed under the old block name and the old property names, so the rename of
// the block must not hide the other sections from it. In the same way the value remap for dir has
// to find its property although that property ends up as direction.
TEST(UpgradeSchemas, SectionsApplyInOrderAndStampVersion) {
    auto upgrade = single_schema(R"({
        "maxVersionMajor":1,"maxVersionMinor":20,"maxVersionRevision":1,
        "renamedIds":{"minecraft:old_log":"minecraft:new_log","minecraft:same":"minecraft:same"},
        "addedProperties":{"minecraft:old_log":{"extra":{"string":"x"},"axis":{"string":"z"}}},
        "removedProperties":{"minecraft:old_log":["gone"]},
        "renamedProperties":{"minecraft:old_log":{"dir":"direction"}},
        "remappedPropertyValuesIndex":{"dirs":[{"old":{"int":0},"new":{"string":"north"}},
                                               {"old":{"int":0},"new":{"string":"never"}}],
                                       "bits":[{"old":{"byte":1},"new":{"byte":0}}]},
        "remappedPropertyValues":{"minecraft:old_log":{"dir":"dirs","bit":"bits"}}})");
    BlockState state{"minecraft:old_log",
                     {{"axis", Type::string_value, "y"},
                      {"gone", Type::int_value, "1"},
                      {"dir", Type::int_value, "0"},
                      {"bit", Type::byte_value, "1"}},
                     (1 << 24) | (18 << 16) | (10 << 8) | 1};
    BlockState out = upgrade(state);
    EXPECT_EQ(out.name, "minecraft:new_log");
    EXPECT_EQ(out.version, kV1_20_0_1);
    // The result is in name order, so the renamed property stands at the place of direction and
    // not at that of dir.
    const std::vector<BlockStateProperty> expected = {{"axis", Type::string_value, "y"},
                                                      {"bit", Type::byte_value, "0"},
                                                      {"direction", Type::string_value, "north"},
                                                      {"extra", Type::string_value, "x"}};
    EXPECT_EQ(out.states, expected);
    // A rename to the same name still counts as a change and stamps the version, unlike a block
    // the schema does not list, which keeps its 3 below.
    BlockState same = upgrade(BlockState{"minecraft:same", {}, 0});
    EXPECT_EQ(same.name, "minecraft:same");
    EXPECT_EQ(same.version, kV1_20_0_1);
    BlockState untouched = upgrade(BlockState{"minecraft:other", {}, 3});
    EXPECT_EQ(untouched.version, 3);
}

// The stamp follows an actual change, not the mere presence of a block in a section. With p at 4
// the remap from 5 to 6 finds nothing and the version stays 0, while with p at 5 it becomes 2 <<
// 24, which is 33554432.
TEST(UpgradeSchemas, UnchangedRemapDoesNotStampVersion) {
    auto upgrade = single_schema(R"({"maxVersionMajor":2,
        "remappedPropertyValuesIndex":{"i":[{"old":{"int":5},"new":{"int":6}}]},
        "remappedPropertyValues":{"minecraft:x":{"p":"i"}},
        "addedProperties":{"minecraft:y":{"p":{"int":9}}}})");
    EXPECT_EQ(upgrade(BlockState{"minecraft:x", {{"p", Type::int_value, "4"}}, 0}).version, 0);
    EXPECT_EQ(upgrade(BlockState{"minecraft:x", {{"p", Type::int_value, "5"}}, 0}).version, 2 << 24);
    // The schema would add p, but the state already has it, so both value and version stay as they
    // were.
    BlockState kept = upgrade(BlockState{"minecraft:y", {{"p", Type::int_value, "1"}}, 0});
    EXPECT_EQ(kept.states[0].value, "1");
    EXPECT_EQ(kept.version, 0);
}

// Rules under remappedStates are tried before the other sections, and a matching rule decides the
// whole result. That is why wool has a rename to minecraft:never: the name shows up only when no
// rule has matched.
TEST(UpgradeSchemas, RemappedStatesRules) {
    auto upgrade = single_schema(R"({"maxVersionMajor":1,
        "renamedIds":{"minecraft:wool":"minecraft:never"},
        "remappedStates":{
          "minecraft:wool":[
            {"oldState":{"special":{"byte":1}},"newName":"minecraft:special_wool"},
            {"newFlattenedName":{"prefix":"minecraft:","flattenedProperty":"color","suffix":"_wool",
                                 "flattenedValueRemaps":{"silver":"light_gray"}}}],
          "minecraft:piston":[
            {"oldState":{"facing":{"string":"up"}},"newName":"minecraft:piston_up",
             "newState":{"facing":{"string":"up"},"kind":{"int":2}},"copiedState":["facing","absent"]}],
          "minecraft:bare":[{"oldState":null}],
          "minecraft:bare2":[{}]}})");
    const auto run = [&](BlockState state) { return upgrade(std::move(state)); };
    // The first rule needs special and does not match, so the second builds the name from prefix,
    // color and suffix. The rule copies nothing, so color is gone from the result.
    BlockState red = run(BlockState{"minecraft:wool", {{"color", Type::string_value, "red"}}, 0});
    EXPECT_EQ(red.name, "minecraft:red_wool");
    EXPECT_TRUE(red.states.empty());
    EXPECT_EQ(red.version, 1 << 24);
    // The value goes through flattenedValueRemaps before it is put into the name; red has no entry
    // there and was used as it is.
    EXPECT_EQ(run(BlockState{"minecraft:wool", {{"color", Type::string_value, "silver"}}, 0}).name,
              "minecraft:light_gray_wool");
    // An int color matches no rule, so the other sections apply.
    EXPECT_EQ(run(BlockState{"minecraft:wool", {{"color", Type::int_value, "14"}}, 0}).name, "minecraft:never");
    EXPECT_EQ(run(BlockState{"minecraft:wool", {{"special", Type::byte_value, "1"}}, 0}).name,
              "minecraft:special_wool");
    // The new state supplies facing and kind, and the copy list names facing and absent. A copied
    // name that the old state lacks is passed over without adding a property or failing.
    BlockState piston = run(BlockState{"minecraft:piston", {{"facing", Type::string_value, "up"}}, 0});
    EXPECT_EQ(piston.name, "minecraft:piston_up");
    const std::vector<BlockStateProperty> expected = {{"facing", Type::string_value, "up"},
                                                      {"kind", Type::int_value, "2"}};
    EXPECT_EQ(piston.states, expected);
    // Neither newName nor a present flattened property: the rule never matches.
    BlockState bare = run(BlockState{"minecraft:bare", {}, 0});
    EXPECT_EQ(bare.name, "minecraft:bare");
    EXPECT_EQ(bare.version, 0);
    EXPECT_EQ(run(BlockState{"minecraft:bare2", {{"", Type::string_value, "v"}}, 0}).name, "v");
}

// Where newState and copiedState both give a property, the copied one wins with its old type and
// value: facing stays int 3 instead of becoming the string up, and it appears once.
TEST(UpgradeSchemas, CopiedStateKeepsOldValue) {
    auto upgrade = single_schema(R"({"remappedStates":{"minecraft:a":[
        {"newName":"minecraft:b","newState":{"facing":{"string":"up"}},"copiedState":["facing"]}]}})");
    BlockState out = upgrade(BlockState{"minecraft:a", {{"facing", Type::int_value, "3"}}, 0});
    ASSERT_EQ(out.states.size(), 1u);
    EXPECT_EQ(out.states[0], (BlockStateProperty{"facing", Type::int_value, "3"}));
}

// The game's files flatten whole blocks by a property too, of a given type
// (light blocks by an int level, coral fans by a byte), and rules flatten by byte values.
TEST(UpgradeSchemas, FlattenedPropertiesSpellTheNameByType) {
    // Two ways of flattening are set side by side. Under flattenedProperties only the flattened
    // property is removed and the rest of the state is kept, while a rule under remappedStates
    // keeps just what it copies. Where no flattenedPropertyType is given, a string is expected.
    // The entry holding 7 instead of an object is ignored and does not make the load fail.
    auto upgrade = single_schema(R"({"maxVersionMajor":1,
        "flattenedProperties":{
          "minecraft:wool":{"prefix":"minecraft:","flattenedProperty":"color","suffix":"_wool",
                            "flattenedValueRemaps":{"silver":"light_gray"}},
          "minecraft:light_block":{"prefix":"minecraft:light_block_","flattenedProperty":"level",
                                   "flattenedPropertyType":"int","suffix":""},
          "minecraft:not_an_object":7},
        "remappedStates":{"minecraft:fan":[
          {"oldState":{"dead_bit":{"byte":1}},
           "newFlattenedName":{"prefix":"minecraft:dead_","flattenedProperty":"kind","flattenedPropertyType":"byte",
                               "suffix":"_fan","flattenedValueRemaps":{"0":"tube"}},
           "copiedState":["facing"]}]}})");
    struct Case {
        BlockState in;
        std::string name;
        std::vector<BlockStateProperty> states;
        std::int32_t version;
    };
    // Wool loses color but keeps x. The first fan matches dead_bit, turns kind 0 into tube and
    // keeps only the copied facing. The second fan has the right dead_bit, but its kind is an int
    // where the rule asks for a byte, so the whole rule fails and the state stays unchanged.
    const std::vector<Case> cases = {
        {{"minecraft:wool", {{"color", Type::string_value, "silver"}, {"x", Type::int_value, "1"}}, 0},
         "minecraft:light_gray_wool", {{"x", Type::int_value, "1"}}, 1 << 24},
        {{"minecraft:light_block", {{"level", Type::int_value, "7"}}, 0}, "minecraft:light_block_7", {}, 1 << 24},
        // A property of another type flattens nothing and stamps nothing.
        {{"minecraft:light_block", {{"level", Type::string_value, "7"}}, 0},
         "minecraft:light_block", {{"level", Type::string_value, "7"}}, 0},
        {{"minecraft:fan", {{"dead_bit", Type::byte_value, "1"}, {"facing", Type::int_value, "2"},
                            {"kind", Type::byte_value, "0"}}, 0},
         "minecraft:dead_tube_fan", {{"facing", Type::int_value, "2"}}, 1 << 24},
        {{"minecraft:fan", {{"dead_bit", Type::byte_value, "1"}, {"kind", Type::int_value, "0"}}, 0},
         "minecraft:fan", {{"dead_bit", Type::byte_value, "1"}, {"kind", Type::int_value, "0"}}, 0},
        {{"minecraft:not_an_object", {}, 0}, "minecraft:not_an_object", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.name);
        const BlockState out = upgrade(c.in);
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.states, c.states);
        EXPECT_EQ(out.version, c.version);
    }
}

TEST(UpgradeSchemas, TypedValues) {
    struct Case {
        const char* json_text;
        std::optional<BlockStateProperty> expected;
    };
    // Integers wrap to the width of their type: 300 becomes 300 - 256 = 44, and bytes are
    // unsigned, so -1 becomes 255. Ints keep the low 32 bits as signed, which turns 4294967295
    // into -1. Fractional notation is refused even for -0.0, and so are booleans. With several
    // keys byte goes before int, and an unusable byte gives way to string. A repeated key counts
    // with its last value, here the unusable text x.
    const Case cases[] = {
        {R"({"byte":300})", BlockStateProperty{"p", Type::byte_value, "44"}},
        {R"({"byte":-1})", BlockStateProperty{"p", Type::byte_value, "255"}},
        {R"({"byte":-0})", BlockStateProperty{"p", Type::byte_value, "0"}},
        {R"({"int":-1})", BlockStateProperty{"p", Type::int_value, "-1"}},
        {R"({"int":4294967295})", BlockStateProperty{"p", Type::int_value, "-1"}},
        {R"({"int":18446744073709551615})", BlockStateProperty{"p", Type::int_value, "-1"}},
        {R"({"byte":1.5})", std::nullopt},
        {R"({"int":-0.0})", std::nullopt},
        {R"({"byte":true})", std::nullopt},
        {R"({"byte":1.5,"string":"s"})", BlockStateProperty{"p", Type::string_value, "s"}},
        {R"({"int":2,"byte":1})", BlockStateProperty{"p", Type::byte_value, "1"}},
        {R"({"int":1,"int":"x"})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {R"("text")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The case becomes the value of an added property, so the loaded upgrade reveals how it
        // was read. No maximum version is given, so the schema counts as version 0. A state at
        // version 0 must still pass through it: 0 is not treated as a stamp.
        write_file_text(dir / "a.json", std::string(R"({"addedProperties":{"minecraft:a":{"p":)") + c.json_text + "}}}");
        auto loaded = load_upgrade_schemas(dir.path());
        // A value that cannot be typed fails the load itself, before a state is upgraded, and the
        // message ends with the name of the property.
        if (!c.expected) {
            EXPECT_EQ(loaded.error, "加载 block upgrade schemas 失败: upgrade schema 属性类型无效: p") << c.json_text;
            continue;
        }
        ASSERT_TRUE(loaded.ok) << c.json_text << ": " << loaded.error;
        const BlockState out = loaded.value(BlockState{"minecraft:a", {}, 0});
        EXPECT_EQ(out.states, std::vector<BlockStateProperty>{*c.expected}) << c.json_text;
    }
}

TEST(UpgradeSchemas, FilesApplyInNameOrder) {
    // The files are written in the order b, a, so the result cannot come from the order of
    // creation.
    TempDir dir;
    write_file_text(dir / "b.json", R"({"maxVersionMajor":1,"renamedIds":{"minecraft:x":"minecraft:from_b"}})");
    // Sorted first, this file renames x and stamps 2 << 24, which is above the 1 << 24 at which
    // b.json ends.
    write_file_text(dir / "a.json", R"({"maxVersionMajor":2,"renamedIds":{"minecraft:x":"minecraft:from_a"}})");
    write_file_text(dir / "c.JSON", R"({"renamedIds":{"minecraft:from_a":"minecraft:upper"}})");
    // A directory with the right ending has to be passed over, since load_ok expects the load to
    // succeed.
    std::filesystem::create_directory(dir / "sub.json");
    auto upgrade = load_ok(dir.path());
    BlockState out = upgrade(BlockState{"minecraft:x", {}, 0});
    EXPECT_EQ(out.name, "minecraft:from_a");  // b.json is skipped: the state is newer now
    EXPECT_EQ(out.version, 2 << 24);
}

// As text 10_x.json comes before 9_x.json because 1 sorts before 9, so a becomes b and then c. In
// numeric order the rename of b would run first, find nothing, and leave the state at b.
TEST(UpgradeSchemas, NumericNamesSortAsText) {
    TempDir dir;
    write_file_text(dir / "9_x.json", R"({"renamedIds":{"minecraft:b":"minecraft:c"}})");
    write_file_text(dir / "10_x.json", R"({"renamedIds":{"minecraft:a":"minecraft:b"}})");
    EXPECT_EQ(load_ok(dir.path())(BlockState{"minecraft:a", {}, 0}).name, "minecraft:c");
}

TEST(UpgradeSchemas, LoadFailures) {
    // Errors raised while the schemas are read share this opening, whether the rest is the
    // loader's own text or that of the JSON library.
    const std::string prefix = "加载 block upgrade schemas 失败: ";
    struct Case {
        const char* content;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"addedProperties":{"a":[1]}})", prefix + "upgrade schema 属性不是 object"},
        {R"({"addedProperties":{"a":{"p":{"float":1}}}})", prefix + "upgrade schema 属性类型无效: p"},
        {R"({"remappedPropertyValuesIndex":{"i":[{"old":{"int":1},"new":{"x":1}}]}})",
         prefix + "upgrade value remap 无效"},
        {R"({"remappedPropertyValues":{"a":{"p":"nowhere"}}})", prefix + "upgrade value remap index 缺失"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file_text(dir / "a.json", c.content);
        EXPECT_EQ(load_error(dir.path()), c.expected) << c.content;
    }
    // For these only the opening and the library's exception tag are compared, so a parse error
    // and a type error pass alike.
    const char* library_errors[] = {"{", "[1]", R"({"remappedStates":{"a":[1]}})",
                                    R"({"remappedPropertyValuesIndex":{"i":[{"old":{"int":1}}]}})",
                                    R"({"renamedIds":{"a":1}})", R"({"maxVersionMajor":"1"})"};
    for (const char* content : library_errors) {
        TempDir dir;
        write_file_text(dir / "a.json", content);
        const std::string error = load_error(dir.path());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with the prefix.
        EXPECT_EQ(error.rfind(prefix + "[json.exception.", 0), 0u) << content << " -> " << error;
    }
    // The JSON library's own texts for members of another type.
    const Case typed_errors[] = {
        {"[1]", prefix + "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is array"},
        {R"({"remappedStates":{"a":{}}})",
         prefix + "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is object"},
        {R"({"remappedPropertyValuesIndex":{"i":[{"old":{"int":1}}]}})",
         prefix + "[json.exception.out_of_range.403] key 'new' not found"},
        {R"({"remappedPropertyValuesIndex":{"i":[5]}})",
         prefix + "[json.exception.type_error.304] cannot use at() with number"},
        {R"({"renamedIds":null})", prefix + "[json.exception.type_error.302] type must be object, but is null"},
        {R"({"removedProperties":{"a":"x"}})", prefix + "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"removedProperties":{"a":[1]}})", prefix + "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"maxVersionMajor":[1]})", prefix + "[json.exception.type_error.302] type must be number, but is array"},
        {R"({"remappedStates":{"a":[{"newFlattenedName":{"flattenedValueRemaps":[]}}]}})",
         prefix + "[json.exception.type_error.302] type must be object, but is array"},
    };
    for (const auto& c : typed_errors) {
        TempDir dir;
        write_file_text(dir / "a.json", c.content);
        EXPECT_EQ(load_error(dir.path()), c.expected) << c.content;
    }
}

TEST(UpgradeSchemas, EmptyAndMissingFolders) {
    TempDir dir;
    EXPECT_EQ(load_error(dir.path()), "block upgrade schema 目录为空");
    // The ending is compared with case, so A.JSON does not count as a schema. Together with a
    // subdirectory it still leaves the folder empty.
    write_file_text(dir / "A.JSON", "{}");
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(load_error(dir.path()), "block upgrade schema 目录为空");
    // A folder that does not exist is reported differently from an empty one. Only the opening is
    // compared, because the rest is not fixed by this test.
    const std::string missing = load_error(dir / "missing");
    EXPECT_EQ(missing.rfind("加载 block upgrade schemas 失败: ", 0), 0u) << missing;
}

// Reading stops after the first complete JSON value, so what follows it neither fails the load nor
// changes the schema.
TEST(UpgradeSchemas, TrailingTextAfterValueIsIgnored) {
    auto upgrade = single_schema(R"({"renamedIds":{"minecraft:a":"minecraft:b"}} trailing garbage)");
    EXPECT_EQ(upgrade(BlockState{"minecraft:a", {}, 0}).name, "minecraft:b");
}

}  // namespace
}  // namespace korvel
