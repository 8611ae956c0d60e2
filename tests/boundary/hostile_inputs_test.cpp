// Hostile files of several readers, each a few hundred kilobytes that decode
// to tens of megabytes in one token, array or tag tree: every reader refuses
// at its bound under a small budget, before it has gathered the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/reader_factory.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kHostileInputBudget = 256 * 1024;

TEST(HostileInputs, EachReaderRefusesAtItsBound) {
    testkit::TempDir files;
    const std::string script = (testkit::source_dir() / "tests" / "boundary" / "hostile_inputs.py").string();
    ASSERT_EQ(testkit::run_command("python3 '" + script + "' '" + files.path().string() + "'"), 0);
    struct Case {
        const char* file;
        StructureId id;
        std::string message;
    };
    // The JSON readers let one element weigh twice the budget.
    const std::string element_bound = "soft_memory_budget (" + std::to_string(2 * kHostileInputBudget) + " bytes)";
    // A list of empty compounds takes some 70 bytes of tag tree per byte of file.
    const std::string tree_bound =
        "NBT tag tree exceeds soft_memory_budget (" + std::to_string(kHostileInputBudget) + " bytes)";
    const std::vector<Case> cases = {
        {"long_string.reb", kGangBanV7Id, "parse GangBanV7 failed: JSON string at byte 12 exceeds " + element_bound},
        {"long_number.reb", kGangBanV7Id, "parse GangBanV7 failed: JSON number at byte 10 exceeds 4096 bytes"},
        {"long_string.building", kMianYangV3Id,
         "解析 MianYangV3 失败: JSON string at byte 15 exceeds " + element_bound},
        {"long_string.fhbuild", kFuHongV5Id, "parse FuHongV5 failed: JSON string at byte 15 exceeds " + element_bound},
        {"bomb.schematic", kSchematicId, "解析 Schematic 失败: Schematic Blocks/Data 超过 soft_memory_budget"},
        {"entity_list.schem", kSchemV1Id, "SchemV1/V2 均解析失败；首个错误: 解析 SchemV2 失败: " + tree_bound},
        {"tile_entity_list.litematic", kLitematicId, "解析 Litematic 失败: " + tree_bound},
        {"block_data_list.bp", kAxiomBpId, "parse AxiomBP failed: " + tree_bound},
        {"metadata_list.construction", kConstructionId,
         "parse Construction failed: Construction metadata NBT parse failed: " + tree_bound},
        {"block_entity_list.construction", kConstructionId,
         "parse Construction failed: Construction section #0 NBT parse failed: " + tree_bound},
        {"block_entity_list.mcstructure", kMcStructureId, "解析 MCStructure 失败: " + tree_bound},
    };
    RuntimeRegistry registry;
    OpenOptions options;
    options.limits.soft_memory_budget = kHostileInputBudget;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = open_structure_as(files / c.file, c.id, registry, options);
        ASSERT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, c.message);
        // The same file with a list of ten compounds reads: the list alone was at fault.
        if (c.message.find(tree_bound) == std::string::npos) continue;
        const auto short_list = open_structure_as(files / (std::string("short_") + c.file), c.id, registry, options);
        EXPECT_TRUE(short_list.ok) << short_list.error;
    }
}

}  // namespace
}  // namespace korvel
