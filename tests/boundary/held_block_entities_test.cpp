// A count asks each block entity only its Bedrock id and whether a few
// members hold something; a Java-edition file answers from its Java entries
// and its blocks, putting an entity in Bedrock form only where those do not
// settle it. Its ids must be those of the Bedrock forms its reader gives, and
// so must its members where the Java entries hold what their Bedrock forms
// do (the odd row has a name of no text and items of no Bedrock form, which
// the Java entry holds and its Bedrock form does not). The files are written
// by java_entity_build.js with prismarine-nbt.
#include <gtest/gtest.h>

#include <string>

#include "api/context.hpp"
#include "api/dropped_block_entities.hpp"
#include "api/reader_factory.hpp"
#include "core/format_ids.hpp"
#include "support/full_assets_context.hpp"
#include "support/held_entities.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The ordinary row and the odd one, each at the origin and at an offset
// that puts a column of the file across two chunks.
TEST(HeldBlockEntities, JavaSourceTellsWhatItsBedrockFormsWould) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    testkit::TempDir dir;
    const fs::path script = testkit::source_dir() / "tests/boundary/java_entity_build.js";
    // Of the odd row a Java target leaves out the entries it cannot hold in
    // the block, judged by their own members: the chests no id, a Bedrock id
    // and a furnace block name, each with items; a chest with an item of no
    // Bedrock form; a banner named with no text; two furnaces; a command block.
    const struct {
        const char* mode;
        std::size_t entities;  // with a Bedrock form
        bool members_alike;
        std::uint64_t left_out_by_java_targets;
    } files[] = {{"write", 18, true, 6}, {"write-odd", 17, false, 8}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.mode);
        const fs::path built = dir / (std::string(file.mode) + ".schem");
        if (!testkit::run_node_script(script, std::string(file.mode) + " '" + built.string() + "'")) {
            GTEST_SKIP() << "node or prismarine-nbt is missing";
        }
        for (const BlockPos offset : {BlockPos{0, 0, 0}, BlockPos{5, 0, 9}}) {
            SCOPED_TRACE(offset.x);
            Result<StructureHandle> opened = open_structure(built, context->registry, OpenOptions{});
            ASSERT_TRUE(opened.ok) << opened.error;
            opened.value->set_offset(offset);
            const testkit::HeldEntitiesSeen own =
                testkit::held_entities_seen(*opened.value, testkit::HeldEntityRoad::OwnVisit);
            const testkit::HeldEntitiesSeen bedrock =
                testkit::held_entities_seen(*opened.value, testkit::HeldEntityRoad::BedrockBytes);
            EXPECT_EQ(testkit::ids_of(own), testkit::ids_of(bedrock));
            if (file.members_alike) EXPECT_EQ(own, bedrock);
            EXPECT_EQ(own.size(), file.entities);
            const Result<std::uint64_t> left_out =
                count_dropped_block_entities(*opened.value, kLitematicId, kDefaultSoftMemoryBudget);
            ASSERT_TRUE(left_out.ok) << left_out.error;
            EXPECT_EQ(left_out.value, file.left_out_by_java_targets);
        }
    }
}

}  // namespace
}  // namespace korvel
