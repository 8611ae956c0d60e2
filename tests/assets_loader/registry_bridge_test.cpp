// The registry as the world library's resolver: the state conversions in
// both directions, and which context's registry serves world reads.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "asset_folder.hpp"
#include "korvel_shared.h"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_state_lookup.hpp"

namespace korvel::assets_test {
namespace {

using Type = BlockStatePropertyType;
using DlvProperty = Delvane::BlockState::Property;

Delvane::BlockState dlv_state(std::string name, std::vector<DlvProperty> properties, std::int32_t version = 0) {
    return Delvane::BlockState{std::move(name), std::move(properties), version};
}

// The tests act on registry. The second registry, other, stands in for whoever else answers world
// reads, so a test can tell which of the two gave a state.
class RegistryBridge : public ::testing::Test {
protected:
    RuntimeRegistry registry;
    RuntimeRegistry other;
};

TEST_F(RegistryBridge, ToWorldStateParsesNumericTexts) {
    const std::uint32_t id = registry.get_or_assign_runtime_id(BlockState{
        "stone",
        {{"flag", Type::byte_value, "1"}, {"depth", Type::short_value, " -12x"}, {"kind", Type::string_value, "7"},
         {"big", Type::long_value, "+9223372036854775807"}},
        17});
    const std::optional<Delvane::BlockState> state = registry.to_dlv_block_state(id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "minecraft:stone");
    EXPECT_EQ(state->version, 17);
    ASSERT_EQ(state->states.size(), 4u);
    EXPECT_EQ(state->states[0].type, 0);
    // World states carry numeric properties as numbers, so the text "1" is parsed. The type codes
    // seen here are 0 for byte and 4 for string.
    EXPECT_EQ(state->states[0].number, 1);
    EXPECT_EQ(state->states[1].number, -12);  // stops at the first non-digit
    EXPECT_EQ(state->states[2].type, 4);
    EXPECT_EQ(state->states[2].text, "7");
    // A string property stays text even when it looks like a number: "7" is not parsed and number
    // remains 0.
    EXPECT_EQ(state->states[2].number, 0);
    // The largest signed 64-bit value; a leading plus sign is accepted.
    EXPECT_EQ(state->states[3].number, 9223372036854775807);
    // An identifier the registry doesn't know gives an empty result, not an exception.
    EXPECT_FALSE(registry.to_dlv_block_state(999));
}

TEST_F(RegistryBridge, ToWorldStateThrowsTheConversionTexts) {
    // Registering accepts any text for a numeric property. The text is parsed only on conversion,
    // so that is where the exception appears.
    const std::uint32_t flag = registry.get_or_assign_runtime_id(BlockState{"a", {{"f", Type::byte_value, "true"}}, 0});
    const std::uint32_t huge =
        registry.get_or_assign_runtime_id(BlockState{"a", {{"f", Type::long_value, "9223372036854775808"}}, 0});
    // A try block is used instead of EXPECT_THROW because the message is checked too. FAIL is
    // reached only if nothing was thrown, and it leaves the test.
    try {
        registry.to_dlv_block_state(flag);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stoll argument");
    }
    try {
        // 9223372036854775808 is one more than a signed 64-bit number can hold.
        registry.to_dlv_block_state(huge);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "stoll argument out of range");
    }
}

// The number, the text and the type code are set independently, so a case can show which of them
// the registry reads for a given code.
struct TypeCodeCase {
    std::int32_t type;
    std::int64_t number;
    std::string text;
    BlockStateProperty registered;  // what the registry keeps for a world state
};

TEST_F(RegistryBridge, WorldStatesRegisterByTypeCode) {
    // Numbers are cut to the width of their type: 300 as a byte is 300 - 256 = 44, and 65536 + 7
    // as a short is 7. The smallest 64-bit value is written as a subtraction because its digits
    // alone don't fit a signed literal. Codes 9 and -1 are unknown and become an empty string
    // property, even where a text was given.
    const std::vector<TypeCodeCase> cases = {
        {0, 300, "", {"p", Type::byte_value, "44"}},
        {0, -1, "", {"p", Type::byte_value, "-1"}},
        {1, -1, "", {"p", Type::short_value, "-1"}},
        {1, 65536 + 7, "", {"p", Type::short_value, "7"}},
        {2, 4294967296 + 5, "", {"p", Type::int_value, "5"}},
        {3, -9223372036854775807 - 1, "", {"p", Type::long_value, "-9223372036854775808"}},
        {4, 12, "north", {"p", Type::string_value, "north"}},
        {9, 12, "north", {"p", Type::string_value, ""}},
        {-1, 12, "", {"p", Type::string_value, ""}},
    };
    for (const TypeCodeCase& c : cases) {
        const std::optional<std::uint32_t> id =
            registry.runtime_id_for_dlv_block_state(dlv_state("minecraft:probe", {DlvProperty{"p", c.type, c.text, c.number}}, 3));
        ASSERT_TRUE(id);
        const std::optional<BlockState> state = registry.find_block_state(*id);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->version, 3);
        ASSERT_EQ(state->states.size(), 1u);
        EXPECT_EQ(state->states[0], c.registered) << "type code " << c.type << ", number " << c.number;
    }
    // The same world state twice gives one identifier.
    const auto again = dlv_state("minecraft:probe", {DlvProperty{"p", 1, "", -1}}, 3);
    // The first call may register the state; the second must find it again instead of taking a new
    // identifier.
    EXPECT_EQ(registry.runtime_id_for_dlv_block_state(again), registry.runtime_id_for_dlv_block_state(again));
}

TEST_F(RegistryBridge, ResolveAsksTheWorldLibraryForUnknownIdentifiers) {
    // Installing fills the resolver that belongs to other, and the binding below makes it the one
    // world reads use until the end of the scope.
    other.install_as_dlv_resolver();
    Delvane::BoundBlockResolver bound(other.dlv_resolver());
    const std::uint32_t own = registry.get_or_assign_runtime_id(BlockState{"minecraft:own", {}, 0});
    // The registry answers from its own states first; other is bound but not needed for this
    // identifier.
    EXPECT_EQ(registry.resolve_block_state(own)->name, "minecraft:own");
    // Neither registry knows 500, so asking the world library doesn't help and the result is
    // empty.
    EXPECT_FALSE(registry.resolve_block_state(500));

    // The fillers push the next identifier of other past those in registry. Otherwise registry
    // could hold a state under the same number and answer by itself.
    for (int i = 0; i < 10; ++i) other.get_or_assign_runtime_id(BlockState{"filler" + std::to_string(i), {}, 0});
    const std::uint32_t theirs =
        other.get_or_assign_runtime_id(BlockState{"minecraft:theirs", {{"n", Type::short_value, "-3"}}, 9});
    ASSERT_FALSE(registry.find_block_state(theirs));
    const std::optional<BlockState> resolved = registry.resolve_block_state(theirs);
    ASSERT_TRUE(resolved);
    // The state passes through the world form and back, and type, value and version all survive.
    EXPECT_EQ(*resolved, (BlockState{"minecraft:theirs", {{"n", Type::short_value, "-3"}}, 9}));
}

TEST_F(RegistryBridge, ResolveReadsAnUnknownWorldTypeCodeAsInt) {
    Delvane::BlockResolver resolver;
    // This function gives the same state for any identifier, so 77 has no meaning beyond being
    // unknown to registry.
    resolver.stateForRuntimeId = [](std::uint32_t) -> std::optional<Delvane::BlockState> {
        return dlv_state("minecraft:odd", {DlvProperty{"p", 7, "text", 4294967296 + 300}, DlvProperty{"q", 0, "", 255}});
    };
    other.dlv_resolver().install(std::move(resolver));
    Delvane::BoundBlockResolver bound(other.dlv_resolver());
    const std::optional<BlockState> resolved = registry.resolve_block_state(77);
    ASSERT_TRUE(resolved);
    // Type code 7 is read as int, from the number and not the text: 4294967296 + 300 keeps its low
    // 32 bits, 300. As a signed byte, 255 is 255 - 256 = -1. Registering a world state differs, as
    // an unknown code becomes an empty string there.
    EXPECT_EQ(resolved->states, (std::vector<BlockStateProperty>{{"p", Type::int_value, "300"},
                                                                 {"q", Type::byte_value, "-1"}}));
}

// Follows a block from the mapping file through the registry and the installed functions to the
// world library's own lookups.
TEST_F(RegistryBridge, InstalledFunctionsAnswerFromTheRegistry) {
    AssetFolder folder;
    folder.write_mapping_members(small_palette_members());
    ASSERT_TRUE(registry.load_block_mappings(folder.mapping_file()).ok);
    registry.install_as_dlv_resolver();
    Delvane::BoundBlockResolver bound(registry.dlv_resolver());
    auto& cache = Delvane::BlockResolverCache::current();
    EXPECT_EQ(cache.resolveAirRuntimeId(), 0u);
    const std::optional<Delvane::BlockState> stairs = Delvane::lookupBlockState(3);
    ASSERT_TRUE(stairs);
    EXPECT_EQ(stairs->name, "minecraft:oak_stairs");
    ASSERT_EQ(stairs->states.size(), 2u);
    EXPECT_EQ(stairs->states[0].type, 0);
    EXPECT_EQ(stairs->states[0].number, 1);
    // An identifier outside the palette stays unknown to the world library as well.
    EXPECT_FALSE(Delvane::lookupBlockState(99));
}

// A context created on a one-block palette: the block's identifier tells which registry serves.
struct ContextDeleter {
    void operator()(kr_context* context) const { kr_context_destroy(context); }
};
using ContextHandle = std::unique_ptr<kr_context, ContextDeleter>;

// Every folder uses the same identifiers, 4 for air and 6 for the block, so only the name found
// under 6 shows which context answered.
ContextHandle context_with_block(AssetFolder& folder, const std::string& block) {
    folder.write_mapping_members(R"("palette": [{"name": "air", "source_runtime_id": 4}, {"name": ")" + block +
                                 R"(", "source_runtime_id": 6}])");
    return ContextHandle(kr_context_create(folder.path().string().c_str()));
}

// Asks whichever resolver is bound at the moment of the call, so the same identifier can give
// different names in different scopes.
std::optional<std::string> world_name_of(std::uint32_t id) {
    const std::optional<Delvane::BlockState> state = Delvane::lookupBlockState(id);
    if (!state) return std::nullopt;
    return state->name;
}

// Each call binds its own context's resolver: another context, created later or
// destroyed meanwhile, changes nothing about what a context's calls see.
TEST(ContextResolver, EachContextServesItsOwnCalls) {
    AssetFolder first_folder;
    AssetFolder second_folder;
    ContextHandle first = context_with_block(first_folder, "minecraft:first");
    ASSERT_TRUE(first);
    // After a clean load the error text is an empty string, not null, so it can be compared
    // directly.
    EXPECT_STREQ(kr_last_error(first.get()), "");
    ContextHandle second = context_with_block(second_folder, "minecraft:second");
    {
        // The inner scope ends this binding before the next context is bound.
        Delvane::BoundBlockResolver bound(first->registry.dlv_resolver());
        EXPECT_EQ(world_name_of(6), "minecraft:first");
    }
    {
        Delvane::BoundBlockResolver bound(second->registry.dlv_resolver());
        EXPECT_EQ(world_name_of(6), "minecraft:second");
        EXPECT_EQ(Delvane::BlockResolverCache::current().resolveAirRuntimeId(), 4u);
    }
    // The binding to the second context has already ended with its scope, so no resolver of a
    // destroyed context is left bound.
    second.reset();
    Delvane::BoundBlockResolver bound(first->registry.dlv_resolver());
    EXPECT_EQ(world_name_of(6), "minecraft:first");
}

TEST(ContextResolver, AThreadWithoutABoundContextKnowsNoBlock) {
    AssetFolder folder;
    ContextHandle context = context_with_block(folder, "minecraft:first");
    ASSERT_TRUE(context);
    // Creating a context binds nothing by itself: identifier 6 exists in its registry, but the
    // world lookup finds no block.
    EXPECT_FALSE(world_name_of(6));
    // Without a binding air reads as 0, not as the 4 of this context's palette.
    EXPECT_EQ(Delvane::BlockResolverCache::current().resolveAirRuntimeId(), 0u);
}

TEST(ContextResolver, AFailedLoadStillGivesAContextThatServes) {
    AssetFolder folder;
    // The key "15a" begins with digits but is not a whole number, so the load fails at that table,
    // after the palette.
    folder.write_mapping_members(R"("palette": [{"name": "air", "source_runtime_id": 4}, {"name": "minecraft:kept"}],
                                    "legacy_to_runtime": {"stone": {"15a": 1}})");
    ContextHandle context(kr_context_create(folder.path().string().c_str()));
    // A failed load doesn't make creation return null. Callers learn of it from kr_last_error, as
    // checked next.
    ASSERT_TRUE(context);
    EXPECT_STREQ(kr_last_error(context.get()), "legacy_to_runtime data 无效: 15a");
    Delvane::BoundBlockResolver bound(context->registry.dlv_resolver());
    EXPECT_EQ(world_name_of(1), "minecraft:kept");  // the palette was installed before the failure
    EXPECT_EQ(Delvane::BlockResolverCache::current().resolveAirRuntimeId(), 4u);
}

TEST(ContextResolver, AContextWithoutMappingFileHoldsAirAloneAndSaysWhy) {
    AssetFolder folder;
    ContextHandle context(kr_context_create(folder.path().string().c_str()));
    ASSERT_TRUE(context);
    // Only the fixed part of the message is searched for, so the rest of the text may vary.
    EXPECT_NE(std::string(kr_last_error(context.get())).find("has no block_mappings_v1.json"), std::string::npos)
        << kr_last_error(context.get());
    Delvane::BoundBlockResolver bound(context->registry.dlv_resolver());
    // With no palette to read, the registry holds air under 1. That differs from the 0 that a
    // thread with no bound resolver gets.
    EXPECT_EQ(world_name_of(1), "minecraft:air");
    EXPECT_EQ(Delvane::BlockResolverCache::current().resolveAirRuntimeId(), 1u);
}

}  // namespace
}  // namespace korvel::assets_test
