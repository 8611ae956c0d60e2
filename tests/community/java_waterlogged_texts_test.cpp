// Java-style texts with waterlogged=true inside Bedrock formats: every reader
// family that names blocks by text puts the block in the first layer and still
// water in the second, and the MCStructure output keeps both.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "community/community_support.hpp"
#include "core/format_ids.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/tibi_key.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "formats/community/runaway_structure.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

constexpr const char* kWetText = "minecraft:oak_stairs[waterlogged=true]";
constexpr const char* kDryText = "minecraft:oak_stairs[waterlogged=false]";

using MakeReader = std::function<std::unique_ptr<IStructure>(RuntimeRegistry&)>;

struct ReaderCase {
    const char* file;  // written by waterlogged_texts.py
    MakeReader make;
};

template <typename Reader, typename... Extra>
MakeReader reader_of(Extra... extra) {
    return [=](RuntimeRegistry& registry) { return std::make_unique<Reader>(registry, extra...); };
}

std::vector<ReaderCase> reader_cases() {
    return {
        {"runaway.json", reader_of<RunAwayStructure>()},
        {"fuhong_v1.json", reader_of<FuHongStructure>(kFuHongV1Id)},
        {"timebuilder.json", reader_of<TimeBuilderStructure>()},
        {"gangban_v1.json", reader_of<GangBanStructure>(kGangBanV1Id)},
        {"mianyang_v1.json", reader_of<MianYangStructure>(kMianYangV1Id)},
        {"setblocks.mcfunction", reader_of<McFunctionStructure>()},
        {"fill.mcfunction", reader_of<McFunctionStructure>()},
        {"blocks.kbdx", reader_of<KbdxStructure>()},
        {"blocks.bds", reader_of<MsgpackStructure>(kBdsId)},
        {"setblocks.ibi", reader_of<IbImportStructure>()},
        {"blocks.tibi", reader_of<TibiReader>()},
    };
}

// The wet stairs at (0, 0, 0) stand in still water; the dry ones at (1, 0, 0)
// do not, and the water counts as no block of its own.
void expect_wet_and_dry_stairs(const IStructure& structure) {
    EXPECT_EQ(structure.count_non_air_blocks().value, 2u);
    EXPECT_EQ(structure_blocks(structure, kAir),
              (std::map<Position, std::uint32_t>{{{0, 0, 0}, kOakStairs}, {{1, 0, 0}, kOakStairs}}));
    EXPECT_EQ(testkit::structure_chunk_blocks(structure, kAir, 1),
              (std::map<testkit::BlockPosition, std::uint32_t>{{{0, 0, 0}, kStillWater}}));
}

TEST(JavaWaterloggedTexts, StandInStillWaterInEveryBedrockReaderFamily) {
    const std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    const testkit::TempDir dir;
    run_script("waterlogged_texts.py", "'" + dir.path().string() + "' '" + kWetText + "' '" + kDryText + "' '" +
                                           std::string(kTibiKeyText) + "'");
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<IStructure> structure = c.make(*registry);
        const Result<void> read = structure->read(dir / c.file);
        ASSERT_TRUE(read.ok) << read.error;
        expect_wet_and_dry_stairs(*structure);
        const auto output = dir / "out.mcstructure";
        const Result<void> written = write_mcstructure(*structure, *registry, output, ConversionOptions{});
        ASSERT_TRUE(written.ok) << written.error;
        McStructure converted(*registry);
        ASSERT_TRUE(converted.read(output).ok);
        expect_wet_and_dry_stairs(converted);
    }
}

}  // namespace
}  // namespace korvel
