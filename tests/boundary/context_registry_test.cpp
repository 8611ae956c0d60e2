#include <gtest/gtest.h>

#include <string>

#include "api/context.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_resolver.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The world library's resolver follows the context created last, and never
// outlives the registry it refers to.
TEST(Contexts, ResolverBelongsToTheContextCreatedLast) {
    testkit::TempDir dir;
    auto& cache = Delvane::BlockResolverCache::instance();
    kr_context* a = kr_context_create(dir.path().c_str());
    kr_context* b = kr_context_create(dir.path().c_str());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    b->registry.air_runtime_id = 77;  // tells B's answers from A's and from none
    EXPECT_EQ(cache.resolveAirRuntimeId(), 77u);
    const std::uint64_t generation = cache.generation();
    kr_context_destroy(a);
    EXPECT_EQ(cache.generation(), generation) << "destroying an inactive owner changes nothing";
    EXPECT_EQ(cache.resolveAirRuntimeId(), 77u);
    kr_context_destroy(b);
    EXPECT_GT(cache.generation(), generation);
    EXPECT_EQ(cache.resolveAirRuntimeId(), 0u) << "no resolver refers to B's released registry";
}

TEST(Contexts, AssetsFolderFormsReachTheirMappingFile) {
    testkit::TempDir dir;
    fs::create_directories(dir / "data" / "assets");
    testkit::write_file_text(dir / "data" / "assets" / "block_mappings_v1.json", "{ broken");
    struct Form {
        const char* argument;
        bool reads_the_damaged_file;
    };
    for (const Form form : {Form{"data", true}, Form{"data/assets", true}, Form{"data/assets/", false}}) {
        kr_context* ctx = kr_context_create((dir.path().string() + "/" + form.argument).c_str());
        ASSERT_NE(ctx, nullptr) << "a context is returned even when its assets fail";
        EXPECT_EQ(std::string(kr_last_error(ctx)).empty(), !form.reads_the_damaged_file) << form.argument;
        kr_context_destroy(ctx);
    }
}

}  // namespace
}  // namespace korvel
