// Hostile files of several readers, each a few hundred kilobytes that decode
// to tens of megabytes in one token, array or tag tree: every reader refuses
// at its bound under a small budget, before it has gathered the rest. Then
// files that repeat one record many times: each is read, placed or converted
// at the cost of what its repeats leave, or refused at the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "api/writer_dispatch.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/block_entity_account.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "heap_peak.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kHostileInputBudget = 256 * 1024;
// The Litematic strips of the generator: two rows of columns, a few more
// than their budget lists, 2^24 blocks apart.
constexpr std::uint64_t kStripsBudget = 2 * 1024 * 1024;
constexpr std::int64_t kStripLength = 16 * 16400;
constexpr std::int64_t kStripsApart = std::int64_t{1} << 24;
constexpr std::uint64_t kStripColumns = 2 * 16400;
constexpr std::uint64_t kStackedRegionsBudget = std::uint64_t{1} << 30;

class HostileInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = std::make_unique<testkit::TempDir>();
        const std::string script = (testkit::source_dir() / "tests" / "boundary" / "hostile_inputs.py").string();
        written_ = testkit::run_command("python3 '" + script + "' '" + files_->path().string() + "'") == 0;
    }
    static void TearDownTestSuite() { files_.reset(); }

    void SetUp() override { ASSERT_TRUE(written_); }
    static std::filesystem::path file(const char* name) { return *files_ / name; }

    static inline std::unique_ptr<testkit::TempDir> files_;
    static inline bool written_ = false;
};

TEST_F(HostileInputs, EachReaderRefusesAtItsBound) {
    struct Case {
        const char* file;
        StructureId id;
        std::string message;
    };
    // FuHong and MianYang let one element weigh twice the budget; GangBan, whose
    // files no writer of ours makes, the budget itself: its chests of 1,500
    // items are refused as their entry is built.
    const std::string element_bound = "soft_memory_budget (" + std::to_string(2 * kHostileInputBudget) + " bytes)";
    const std::string gangban_element_bound = "soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    const std::string gangban_element = "element exceeds soft_memory_budget";
    // A list of empty compounds takes some 70 bytes of tag tree per byte of file.
    const std::string tree_bound =
        "NBT tag tree exceeds soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    // Of a text, after the parser's prefix. SNBT errors end with the offset,
    // here after some 2,000 compounds, the text's working copy counted beside
    // them; a JSON document of empty objects is refused as it is parsed, one
    // of numbers as its tree is made.
    const std::string snbt_text_bound = "解析 MianYang typed NBT 失败: " + tree_bound + " (SNBT offset 5929)";
    const std::string json_document_bound = "解析 MianYang typed NBT 失败: " + tree_bound;
    const std::string json_tree_bound = "JSON 转 typed NBT 失败: " + tree_bound;
    // MianYang names the block's place first.
    const std::string mianyang_block = "解析 MianYangV3 失败: MianYangV3 chunk #0 block #0: 坐标 (0,0,0) NBT 解析失败: ";
    const std::vector<Case> cases = {
        {"long_string.reb", kGangBanV7Id,
         "parse GangBanV7 failed: JSON string at byte 12 exceeds " + gangban_element_bound},
        {"long_number.reb", kGangBanV7Id, "parse GangBanV7 failed: JSON number at byte 10 exceeds 4096 bytes"},
        {"long_string.building", kMianYangV3Id,
         "解析 MianYangV3 失败: JSON string at byte 15 exceeds " + element_bound},
        {"long_string.fhbuild", kFuHongV5Id, "parse FuHongV5 failed: JSON string at byte 15 exceeds " + element_bound},
        {"bomb.schematic", kSchematicId, "解析 Schematic 失败: Schematic Blocks/Data 超过 soft_memory_budget"},
        // 16 KB of 16,777,217 empty tile entities: refused before the first is read.
        {"tile_entities.schematic", kSchematicId, "解析 Schematic 失败: Schematic TileEntities 超过 16777216 个"},
        // 82 KB of one uniform region repeated 300,000 times: counted, not placed.
        {"uniform_regions.bp", kAxiomBpId, "parse AxiomBP failed: AxiomBP regions place more than 536870912 blocks"},
        // 6 KB of a region of 4,096 chests repeated 22,000 times: a chest weighs six blocks.
        {"chest_regions.bp", kAxiomBpId, "parse AxiomBP failed: AxiomBP regions place more than 536870912 blocks"},
        {"entity_list.schem", kSchemV1Id, "SchemV1/V2 均解析失败；首个错误: 解析 SchemV2 失败: " + tree_bound},
        {"tile_entity_list.litematic", kLitematicId, "解析 Litematic 失败: " + tree_bound},
        {"block_data_list.bp", kAxiomBpId, "parse AxiomBP failed: " + tree_bound},
        {"metadata_list.construction", kConstructionId,
         "parse Construction failed: Construction metadata NBT parse failed: " + tree_bound},
        {"block_entity_list.construction", kConstructionId,
         "parse Construction failed: Construction section #0 NBT parse failed: " + tree_bound},
        {"block_entity_list.mcstructure", kMcStructureId, "解析 MCStructure 失败: " + tree_bound},
        // Block-entity texts, SNBT or JSON, and a BDX NBT payload: a few kilobytes of list, megabytes of tree.
        {"snbt_list.building", kMianYangV3Id, mianyang_block + snbt_text_bound},
        {"json_list.building", kMianYangV3Id, mianyang_block + json_document_bound},
        {"snbt_list.buildingx", kMianYangV4Id, "MianYangV4 block #0 坐标 (0,0,0) NBT 解析失败: " + snbt_text_bound},
        {"snbt_list.gangban", kGangBanV4Id, "parse GangBanV4 failed: block index 0: " + snbt_text_bound},
        {"json_numbers.gangban", kGangBanV4Id, "parse GangBanV4 failed: block index 0: " + json_tree_bound},
        {"snbt_list.fhbuild", kFuHongV2Id, "parse FuHongV2 failed: entry index 0: " + snbt_text_bound},
        {"nbt_list.bdx", kBdxId, "解析 BDX 失败: command #3 decoded offset 26: " + tree_bound},
        // Block entities built from a block's JSON: one chest of 1,500 items, or one entity of 1,500 members.
        {"chest_items.kbdx", kKbdxId, "解析 KBDX 失败: " + tree_bound},
        {"entity_members.kbdx", kKbdxId, "解析 KBDX 失败: " + tree_bound},
        {"chest_items_v5.reb", kGangBanV5Id, "parse GangBanV5 failed: entry index 6: " + gangban_element},
        {"chest_items_v6.reb", kGangBanV6Id, "parse GangBanV6 failed: entry index 0: " + gangban_element},
        {"chest_items_v7.reb", kGangBanV7Id, "parse GangBanV7 failed: entry index 0: " + gangban_element},
        {"chest_items_v2.fhbuild", kFuHongV2Id, "parse FuHongV2 failed: entry index 0: " + tree_bound},
        {"chest_items_v4.fhbuild", kFuHongV4Id, "parse FuHongV4 failed: entry index 0: " + tree_bound},
        {"chest_items_v5.fhbuild", kFuHongV5Id, "parse FuHongV5 failed: entry index 0: " + tree_bound},
        // Arrays of numbers that fit the budget only counted at one slot a number.
        {"metadata_numbers.kbdx", kKbdxId, "解析 KBDX 失败: " + tree_bound},
        {"entity_numbers.building", kMianYangV3Id, mianyang_block + json_tree_bound},
        // Compressed JSON nested a million arrays deep: refused as a plain JSON file is.
        {"deep_items_v7.reb", kGangBanV7Id, "parse GangBanV7 failed: JSON nesting exceeds limit"},
        {"deep_block.building", kMianYangV3Id, "解析 MianYangV3 失败: JSON nesting exceeds limit"},
    };
    RuntimeRegistry registry;
    OpenOptions options;
    options.limits.soft_memory_budget = kHostileInputBudget;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = open_structure_as(file(c.file), c.id, registry, options);
        ASSERT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, c.message);
        // The same file with a list of ten compounds reads: the list alone was at fault.
        if (c.message.find(tree_bound) == std::string::npos) continue;
        const auto short_list = open_structure_as(*files_ / (std::string("short_") + c.file), c.id, registry, options);
        EXPECT_TRUE(short_list.ok) << short_list.error;
    }
}

// A lazy open skips BDX payloads; the replay that then serves chunks reads
// them under the same budget.
TEST_F(HostileInputs, LazyBdxReplayBoundsItsPayloads) {
    RuntimeRegistry registry;
    OpenOptions options;
    options.lazy = true;
    options.limits.soft_memory_budget = kHostileInputBudget;
    const auto opened = open_structure_as(file("nbt_list.bdx"), kBdxId, registry, options);
    ASSERT_TRUE(opened.ok) << opened.error;
    const ChunkPos origin{0, 0};
    const auto chunks = opened.value->get_chunks(std::span<const ChunkPos>(&origin, 1));
    ASSERT_FALSE(chunks.ok);
    const std::string tree_bound =
        "NBT tag tree exceeds soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    EXPECT_NE(chunks.error.find(tree_bound), std::string::npos) << chunks.error;
}

// What one repeated-record file must come to: refused with `error`, or read
// with `non_air` blocks in a structure of `volume` cells (block entities in
// chunk 0, 0: `entities`) and, with a target, converted.
struct RepeatCase {
    const char* file;
    StructureId id;
    std::uint64_t budget = kHostileInputBudget;
    std::string error;
    std::uint64_t non_air = 0;
    std::int64_t volume = 0;
    std::optional<std::size_t> entities;
    std::optional<StructureId> target;
};

void expect_repeats_cost_what_they_leave(const RepeatCase& c, const std::filesystem::path& path,
                                         RuntimeRegistry& registry, const std::filesystem::path& output) {
    OpenOptions options;
    options.limits.soft_memory_budget = c.budget;
    auto opened = open_structure_as(path, c.id, registry, options);
    if (!c.error.empty()) {
        ASSERT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, c.error);
        return;
    }
    ASSERT_TRUE(opened.ok) << opened.error;
    const IStructure& structure = *opened.value;
    const Size size = structure.size();
    EXPECT_EQ(std::int64_t{size.x} * size.y * size.z, c.volume);
    const auto non_air = structure.count_non_air_blocks();
    ASSERT_TRUE(non_air.ok) << non_air.error;
    EXPECT_EQ(non_air.value, c.non_air);
    if (c.entities) {
        const ChunkPos origin{0, 0};
        const auto entities = structure.get_block_entities(std::span<const ChunkPos>(&origin, 1));
        ASSERT_TRUE(entities.ok) << entities.error;
        EXPECT_EQ(entities.value.at(origin).size(), *c.entities);
    }
    if (!c.target) return;
    ConversionOptions conversion;
    conversion.limits.soft_memory_budget = c.budget;
    const auto converted = convert_structure(*opened.value, *c.target, output, registry, conversion);
    ASSERT_TRUE(converted.ok) << converted.error;
}

TEST_F(HostileInputs, RepeatedRecordsCostWhatTheyLeave) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const std::string budget_text = "soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    const std::string stored = "stored blocks exceed " + budget_text;
    constexpr std::uint64_t kWholeBudget = kDefaultSoftMemoryBudget;
    const std::vector<RepeatCase> cases = {
        // 201 copies of one region: its 2,048 stones, once.
        {"repeated_regions.bp", kAxiomBpId, kWholeBudget, "", 2048, 16 * 16 * 16},
        {"dense_deltas.reb", kGangBanV7Id, kHostileInputBudget,
         "parse GangBanV7 failed: block index 20160 stream index 20160: stored blocks exceed " + budget_text},
        {"many_chests.bdx", kBdxId, kHostileInputBudget,
         "解析 BDX 失败: command #243 decoded offset 249026: BDX block entities exceed " + budget_text},
        // 20,000 settings objects at one command block: one entity.
        {"settings_at_one_block.ibimport", kIbImportId, kHostileInputBudget, "", 1, 1, 1},
        {"wide_fills.mcfunction", kMcFunctionId, kWholeBudget, "", 512 * 256 * 512, 512 * 256 * 512},
        {"cube_fills.mcfunction", kMcFunctionId, kWholeBudget, "", 64 * 64 * 64, 64 * 64 * 64},
        {"cube_fills.ibimport", kIbImportId, kWholeBudget, "", 64 * 64 * 64, 64 * 64 * 64},
        // Two chests far apart: the conversions walk their two columns, not the grid between.
        {"far_x.bdx", kBdxId, kWholeBudget, "", 2, (std::int64_t{1} << 30) + 1, std::nullopt, kMcFunctionId},
        {"far_x.bdx", kBdxId, kWholeBudget, "", 2, (std::int64_t{1} << 30) + 1, std::nullopt, kBdxId},
        {"far_xz.bdx", kBdxId, kWholeBudget, "", 2, ((std::int64_t{1} << 24) + 1) * ((std::int64_t{1} << 24) + 1),
         std::nullopt, kMcFunctionId},
        // 10,000 records of one cell: one block.
        {"repeated_cell.json", kRunAwayId, kWholeBudget, "", 1, 1},
        // Two strips whose 32,800 columns pass what 2 MiB lists: the
        // conversions walk the strips' columns, not the grid they span.
        {"strips.litematic", kLitematicId, kStripsBudget, "", 2 * kStripLength, kStripLength * (kStripsApart + 1),
         std::nullopt, kBdxId},
        {"strips.litematic", kLitematicId, kStripsBudget, "", 2 * kStripLength, kStripLength * (kStripsApart + 1),
         std::nullopt, kMcFunctionId},
        // 3,000 one-block regions: refused as their records pass the budget.
        {"many_regions.litematic", kLitematicId, kHostileInputBudget,
         "解析 Litematic 失败: Litematic Region 数量 232 超过 " + budget_text},
        // 200,000 one-block regions stacked in one column: counted at the cost of their cells.
        {"stacked_regions.litematic", kLitematicId, kStackedRegionsBudget, "", 200000, 200000},
        // Grid readers whose records pack 50,000 blocks (or Construction's block
        // entities) past the budget their stores keep.
        {"packed.fhbuild", kFuHongV4Id, kHostileInputBudget, "parse FuHongV4 failed: entry index 201: " + stored},
        {"packed.buildingx", kMianYangV4Id, kHostileInputBudget, "解析 MianYangV4 失败: " + stored},
        // What FuHong and MianYang keep of the document besides its blocks: chunks and names.
        {"many_chunks.fhbuild", kFuHongV5Id, kHostileInputBudget,
         "parse FuHongV5 failed: chunk index 32762: FuHongV5 BlocksList and chunks exceed " + budget_text},
        {"long_block_list.fhbuild", kFuHongV5Id, kHostileInputBudget,
         "parse FuHongV5 failed: FuHongV5 BlocksList and chunks exceed " + budget_text},
        {"data_values.fhbuild", kFuHongV2Id, kHostileInputBudget,
         "parse FuHongV2 failed: entry index 0: block texts exceed " + budget_text},
        {"many_chunks.building", kMianYangV3Id, kHostileInputBudget,
         "解析 MianYangV3 失败: MianYangV3 namespaces and chunks exceed " + budget_text},
        {"long_names.buildingx", kMianYangV4Id, kHostileInputBudget,
         "解析 MianYangV4 失败: MianYangV4 namespaces exceed " + budget_text},
        {"packed.covstructure", kCovStructureId, kHostileInputBudget, "parse CovStructure failed: " + stored},
        {"long_palette.covstructure", kCovStructureId, kHostileInputBudget,
         "parse CovStructure failed: palette entries exceed " + budget_text},
        {"keyed_palette.covstructure", kCovStructureId, kHostileInputBudget,
         "parse CovStructure failed: palette entries exceed " + budget_text},
        {"packed.timebuilder.json", kTimeBuilderV1Id, kHostileInputBudget, "parse TimeBuilderV1 failed: " + stored},
        {"many_entries.timebuilder.json", kTimeBuilderV1Id, kHostileInputBudget,
         "parse TimeBuilderV1 failed: block entries exceed " + budget_text},
        {"packed.qingxu.json", kQingXuV1Id, kHostileInputBudget, "parse QingXuV1 failed: chunk index 4: " + stored},
        {"many_keys.qingxu.json", kQingXuV1Id, kHostileInputBudget,
         "parse QingXuV1 failed: index keys exceed " + budget_text},
        {"many_chests.construction", kConstructionId, kHostileInputBudget, "parse Construction failed: " + stored},
        // 10,000 references in a box of two cells: two blocks.
        {"long_list.covstructure", kCovStructureId, kHostileInputBudget, "", 2, 2},
        // One section listed 2,000 times: its 4,096 stones, once.
        {"repeated_section.construction", kConstructionId, kHostileInputBudget, "", 4096, 4096},
        // 20 copies of its bytes over one place: the volume, no more.
        {"copied_sections.construction", kConstructionId, kHostileInputBudget, "", 4096, 4096},
        // A world of two records of 140 KB, one chest each listed 3,500 times:
        // read and converted one record at a time, its one entity a tree.
        {"two_records.mcworld", kMcWorldId, kHostileInputBudget, "", 2 * 4096, 2 * 4096, 1, kMcStructureId},
    };
    testkit::TempDir outputs;
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.file);
        // Worlds are built only where plyvel is installed.
        if (c.id == kMcWorldId && !std::filesystem::exists(file(c.file))) continue;
        expect_repeats_cost_what_they_leave(c, file(c.file), context->registry, outputs / "converted");
    }
}

// The Litematic strips placed into a new world and then over it again, as a
// placement over a world's blocks walks what its regions reach: each time
// the strips' columns, not the grid of 17 billion columns between them.
TEST_F(HostileInputs, LitematicStripsPlaceTheirColumnsOnly) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    // The largest total of any stage: the chunk stage's, the columns walked.
    const kr_progress_callback largest_total = [](void* user_data, std::uint8_t, std::uint64_t, std::uint64_t total) {
        auto* largest = static_cast<std::uint64_t*>(user_data);
        *largest = std::max(*largest, total);
    };
    testkit::TempDir folder;
    const std::string world = (folder / "world").string();
    for (const char* pass : {"new", "stored"}) {
        SCOPED_TRACE(pass);
        std::uint64_t columns = 0;
        ASSERT_EQ(kr_to_world_with_progress_ex3(context, file("strips.litematic").string().c_str(), world.c_str(), 0, 0,
                                                0, 0, kStripsBudget, 0, 1, largest_total, &columns),
                  1)
            << kr_last_error(context);
        EXPECT_EQ(columns, kStripColumns);
    }
}

// Block entities of the NBT structure files count in the call's budget, one
// to a cell: refused at the open or when the columns are asked for
// (`error`), or read with `entities` in chunk 0, 0.
struct FileEntityCase {
    const char* file;
    StructureId id;
    std::uint64_t budget = kHostileInputBudget;
    std::string error;
    std::size_t entities = 0;
};

TEST_F(HostileInputs, FileBlockEntitiesCountInTheBudget) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const std::string past_budget =
        "block entities exceed soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    const std::vector<FileEntityCase> cases = {
        // Four overlapping regions of 16,384 bed heads: made as the columns are
        // asked for, one to a cell, none held.
        {"bed_regions.litematic", kLitematicId, kHostileInputBudget, "", 16 * 16 * 16},
        // 20,000 tile entities of one cell, 20,000 chests at [0,0,0]: one each.
        {"tiles_at_one_cell.litematic", kLitematicId, kHostileInputBudget, "", 1},
        {"chests_at_one_cell.schem", kSchemV2Id, kHostileInputBudget, "", 1},
        // 4,096 chests of long names, past the budget.
        {"named_chests.litematic", kLitematicId, kHostileInputBudget, "解析 Litematic 失败: " + past_budget},
        {"named_chests.schem", kSchemV2Id, kHostileInputBudget,
         "SchemV1/V2 均解析失败；首个错误: 解析 SchemV2 失败: Schem " + past_budget},
        {"named_chests.mcstructure", kMcStructureId, kHostileInputBudget, "解析 MCStructure 失败: " + past_budget},
        // Beds of a Schem file: their cells are found once, their entities made by column.
        {"beds.schem", kSchemV2Id, kDefaultSoftMemoryBudget, "", 16 * 16 * 16},
        {"many_beds.schem", kSchemV2Id, kHostileInputBudget, "Schem " + past_budget},
    };
    for (const FileEntityCase& c : cases) {
        SCOPED_TRACE(c.file);
        OpenOptions options;
        options.limits.soft_memory_budget = c.budget;
        auto opened = open_structure_as(file(c.file), c.id, context->registry, options);
        if (!opened.ok) {
            EXPECT_EQ(opened.error, c.error);
            continue;
        }
        const ChunkPos origin{0, 0};
        const auto entities = opened.value->get_block_entities(std::span<const ChunkPos>(&origin, 1));
        if (!c.error.empty()) {
            ASSERT_FALSE(entities.ok);
            EXPECT_EQ(entities.error, c.error);
            continue;
        }
        ASSERT_TRUE(entities.ok) << entities.error;
        EXPECT_EQ(entities.value.at(origin).size(), c.entities);
    }
}

// The Java-target writers ask for a structure's block entities a few columns
// at a time, FuHong one column at a time, and count what they hold of them in
// the call's budget: 16,384 chests of a Sponge file, whose entities its reader
// makes from the blocks, are refused at a small budget before the set is
// built, and written at the default one. 32,768 chests over sixteen columns, 7 MiB of entities, are
// written at 2 MiB by the writers that hold only the places they decide,
// and by FuHong, which keeps each chest's extra element as text, and refused
// by MCStructure, whose file holds every entity. 512 chests of 27 named
// items in one column, which the reader holds at 1.5 MiB: FuHong, which holds
// a column's entities while it walks it, refuses them there and writes them
// at 2 MiB. 4,096 such chests in one column, some 10 MiB of entities once
// made, read at 32 MiB: each entity is counted as the reader makes it, so
// the writers refuse them at 2 MiB without the column's entities ever being
// all made (`peak`: the most the call takes), and a placement (target
// MCWorld), which gives a column's entities an eighth of its budget, at 48 MiB.
TEST_F(HostileInputs, WritersCountTheBlockEntitiesTheyHold) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    struct Case {
        const char* file;
        StructureId target;
        std::uint64_t budget;
        std::string error;
        std::uint64_t open_budget = 0;  // the budget's own when 0
        std::uint64_t peak = 0;         // not looked at when 0
    };
    constexpr std::uint64_t kSmallBudget = 512 * 1024;
    constexpr std::uint64_t kWideBudget = 2 * 1024 * 1024;
    constexpr std::uint64_t kItemsBudget = 3 * 512 * 1024;
    constexpr std::uint64_t kColumnOpenBudget = 32 * 1024 * 1024;
    constexpr std::uint64_t kColumnPeak = 6 * 1024 * 1024;
    // The least a placement streams the column's blocks in, 32 MiB.
    constexpr std::uint64_t kColumnPlacementBudget = 48 * 1024 * 1024;
    const std::string mcstructure_past = "MCStructure writer 的 chunk 窗口超过 soft_memory_budget";
    const std::string fuhong_past = "FuHong writer 的方块实体超过 soft_memory_budget；当前协议不支持安全 spool";
    const std::string litematic_past = "Litematic writer 需要的 chunk/packed 窗口超过 soft_memory_budget";
    const std::vector<Case> cases = {
        {"chests.schem", kLitematicId, kSmallBudget, litematic_past},
        {"chests.schem", kAxiomBpId, kSmallBudget,
         "AxiomBP writer 需要的 chunk 窗口超过 soft_memory_budget；无法安全物化输入"},
        {"chests.schem", kMcStructureId, kSmallBudget, mcstructure_past},
        {"chests.schem", kSchemV2Id, kSmallBudget,
         "Schem writer 的单行 chunk 窗口超过 soft_memory_budget；无法安全物化输入"},
        {"chests.schem", kFuHongV4Id, kSmallBudget, fuhong_past},
        {"chests.schem", kFuHongV5Id, kSmallBudget, fuhong_past},
        {"chests.schem", kLitematicId, kDefaultSoftMemoryBudget, ""},
        {"chests.schem", kAxiomBpId, kDefaultSoftMemoryBudget, ""},
        {"chests.schem", kMcStructureId, kDefaultSoftMemoryBudget, ""},
        {"chests.schem", kSchemV2Id, kDefaultSoftMemoryBudget, ""},
        {"wide_chests.schem", kLitematicId, kWideBudget, ""},
        {"wide_chests.schem", kAxiomBpId, kWideBudget, ""},
        {"wide_chests.schem", kSchemV2Id, kWideBudget, ""},
        {"wide_chests.schem", kFuHongV4Id, kWideBudget, ""},
        {"wide_chests.schem", kMcStructureId, kWideBudget, mcstructure_past},
        {"item_chests.schem", kFuHongV4Id, kItemsBudget, fuhong_past},
        {"item_chests.schem", kFuHongV5Id, kItemsBudget, fuhong_past},
        {"item_chests.schem", kFuHongV4Id, kWideBudget, ""},
        {"item_chests.schem", kFuHongV5Id, kWideBudget, ""},
        {"item_column.schem", kFuHongV5Id, kWideBudget, fuhong_past, kColumnOpenBudget, kColumnPeak},
        {"item_column.schem", kMcStructureId, kWideBudget, mcstructure_past, kColumnOpenBudget, kColumnPeak},
        {"item_column.schem", kLitematicId, kWideBudget, litematic_past, kColumnOpenBudget, kColumnPeak},
        {"item_column.schem", kMcWorldId, kColumnPlacementBudget, placed_entities_refusal(ChunkPos{0, 0}),
         kColumnOpenBudget, kColumnPlacementBudget / 4 * 5},
    };
    testkit::TempDir outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.target) + " at " + std::to_string(c.budget));
        OpenOptions options;
        options.limits.soft_memory_budget = c.open_budget != 0 ? c.open_budget : c.budget;
        auto opened = open_structure_as(file(c.file), kSchemV2Id, context->registry, options);
        ASSERT_TRUE(opened.ok) << opened.error;
        const testkit::HeapPeak peak;
        Result<void> converted = make_ok();
        if (c.target == kMcWorldId) {
            const std::filesystem::path world = outputs / "world";
            if (kr_to_world_ex3(context, file(c.file).string().c_str(), world.string().c_str(), 0, 0, 0, 0, c.budget, 0,
                                1) != 1) {
                converted = make_error(kr_last_error(context));
            }
            std::filesystem::remove_all(world);
        } else {
            ConversionOptions conversion;
            conversion.limits.soft_memory_budget = c.budget;
            converted = convert_structure(*opened.value, c.target, outputs / "converted", context->registry, conversion);
        }
        if (c.peak != 0) EXPECT_LE(peak.bytes(), c.peak);
        if (c.error.empty()) {
            EXPECT_TRUE(converted.ok) << converted.error;
            continue;
        }
        ASSERT_FALSE(converted.ok);
        EXPECT_EQ(converted.error, c.error);
    }
}

// One cell listed again with a later block entity, in each NBT structure
// family: read and placed, the world holds one entity there, the later one.
TEST_F(HostileInputs, LaterBlockEntityOfACellIsTheOneKept) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    struct Case {
        const char* file;
        StructureId id;
        std::function<bool(const std::vector<std::uint8_t>&)> is_later;
    };
    const auto named = [](std::string later) {
        return [later](const std::vector<std::uint8_t>& nbt) {
            const std::string text(nbt.begin(), nbt.end());
            return text.find(later) != std::string::npos && text.find("alpha") == std::string::npos;
        };
    };
    // Bedrock's blue bed colour; the earlier region's bed is red (14).
    const auto blue_bed = [](const std::vector<std::uint8_t>& nbt) {
        std::istringstream input(std::string(nbt.begin(), nbt.end()), std::ios::binary);
        const auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
        return compound->at("color").as<nbt::tag_byte>().get() == 11;
    };
    const std::vector<Case> cases = {
        {"duplicates.schem", kSchemV2Id, named("charlie")},
        {"duplicates.litematic", kLitematicId, named("bravo")},
        {"duplicate_beds.litematic", kLitematicId, blue_bed},
        {"duplicates.mcstructure", kMcStructureId, named("bravo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto opened = open_structure_as(file(c.file), c.id, context->registry, OpenOptions{});
        ASSERT_TRUE(opened.ok) << opened.error;
        const ChunkPos origin{0, 0};
        const auto read = opened.value->get_block_entities(std::span<const ChunkPos>(&origin, 1));
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.value.at(origin).size(), 1u);
        EXPECT_TRUE(c.is_later(read.value.at(origin).front().nbt));
        testkit::TempDir folder;
        const std::filesystem::path world = folder / "world";
        ASSERT_EQ(kr_to_world(context, file(c.file).string().c_str(), world.string().c_str(), 0, 0, 0), 1)
            << kr_last_error(context);
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{});
        ASSERT_TRUE(adapter.ok) << adapter.error;
        const auto stored = adapter.value.load_block_entities(origin);
        ASSERT_TRUE(stored.ok) << stored.error;
        ASSERT_EQ(stored.value.size(), 1u);
        EXPECT_EQ(stored.value.front().position, (BlockPos{0, 0, 0}));
        EXPECT_TRUE(c.is_later(stored.value.front().nbt));
        EXPECT_TRUE(adapter.value.discard().ok);
    }
}

}  // namespace
}  // namespace korvel
