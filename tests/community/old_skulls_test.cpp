// Heads as a game before 1.21.40 named them, in the community formats whose
// blocks carry an NBT text: every head the block minecraft:skull (data 1
// standing, 3 on a wall facing south), its kind in the Skull entity beside
// it. Such a block with an entity is the head its SkullType names, in the
// same facing; one without an entity, and a skeleton skull under its own
// name whatever its entity says, stay skeleton skulls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "core/format_ids.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

// Named: a unity batch joins this file with others of the same names.
namespace korvel::community_test::old_skulls {
namespace {

// The row along x every document holds.
const std::vector<std::string> kHeads{
    "minecraft:player_head[facing_direction=1]",
    "minecraft:creeper_head[facing_direction=3]",
    "minecraft:skeleton_skull[facing_direction=1]",
    "minecraft:skeleton_skull[facing_direction=1]",
};

struct OldSkullDocument {
    const char* label;
    StructureId id;
    const char* text;
};

const OldSkullDocument kDocuments[] = {
    {"MianYang V1", kMianYangV1Id,
     R"({"namespaces":["minecraft:skull","minecraft:skeleton_skull"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[)"
     R"([0,1,0,0,0,"{id:\"Skull\",SkullType:3b,Rotation:135f}"],[0,3,1,0,0,"{id:\"Skull\",SkullType:4b}"],)"
     R"([0,1,2,0,0],[1,1,3,0,0,"{id:\"Skull\",SkullType:3b}"]]}]})"},
    {"GangBan V4", kGangBanV4Id,
     R"([{"x":0,"y":0,"z":0,"xcha":4,"ycha":1,"zcha":1},["minecraft:skull","minecraft:skeleton_skull"],)"
     R"({"grids":{"x":0,"z":0},"data":[[0,1,0,0,0,"nbt","{id:\"Skull\",SkullType:3b,Rotation:135f}"],)"
     R"([0,3,1,0,0,"nbt","{id:\"Skull\",SkullType:4b}"],[0,1,2,0,0],)"
     R"([1,1,3,0,0,"nbt","{id:\"Skull\",SkullType:3b}"]]}])"},
    {"FuHong V2", kFuHongV2Id,
     R"({"FuHongBuild_FinalFormat":[{"block":[)"
     R"({"n":"minecraft:skull","a":[1,3,1],"x":[0,1,2],"y":[0,0,0],"z":[0,0,0],)"
     R"("d":[{"e":"{id:\"Skull\",SkullType:3b,Rotation:135f}"},{"e":"{id:\"Skull\",SkullType:4b}"},{}]},)"
     R"({"n":"minecraft:skeleton_skull","a":1,"x":[3],"y":[0],"z":[0],"d":[{"e":"{id:\"Skull\",SkullType:3b}"}]}]}]})"},
};

std::unique_ptr<IStructure> reader_of(StructureId id, RuntimeRegistry& registry) {
    if (id == kMianYangV1Id) return std::make_unique<MianYangStructure>(registry, id);
    if (id == kGangBanV4Id) return std::make_unique<GangBanStructure>(registry, id);
    return std::make_unique<FuHongStructure>(registry, id);
}

TEST(OldSkulls, BlockWithItsEntityIsTheHeadItNames) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    testkit::TempDir dir;
    for (const OldSkullDocument& document : kDocuments) {
        SCOPED_TRACE(document.label);
        const auto file = dir / "heads.json";
        testkit::write_file_text(file, document.text);
        std::unique_ptr<IStructure> structure = reader_of(document.id, context->registry);
        const Result<void> read = structure->read(file);
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(structure->size().x, static_cast<std::int32_t>(kHeads.size()));
        for (std::int32_t x = 0; x < structure->size().x; ++x) {
            EXPECT_EQ(testkit::registry_state_text(context->registry, testkit::block_at(*structure, x, 0, 0)),
                      kHeads[static_cast<std::size_t>(x)])
                << "x " << x;
        }
    }
}

}  // namespace
}  // namespace korvel::community_test::old_skulls
