// The items of real Litematic files, placed into worlds and read back by an
// independent reader: every stack arrives under a name of the game's item
// table, with its custom name, wear, enchantments, potion, book pages and
// shulker-box contents, as many of each as the file holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/context.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

nlohmann::json placed_items(const fs::path& litematic, const fs::path& world) {
    const std::string script = (testkit::source_dir() / "tests/litematic/placed_items.py").string();
    const std::string command = "/usr/bin/python3 '" + script + "' '" + litematic.string() + "' '" + world.string() +
                                "' '" + (testkit::assets_dir() / "java_items.json").string() + "'";
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
    return nlohmann::json::parse(output);
}

struct ItemCounts {
    const char* file;
    int named, worn, enchanted, filled_shulkers, books, potions;
};

// What the files hold, counted by a reader apart from the library's.
const ItemCounts kFiles[] = {
    {"nucleation-brewer", 27, 0, 0, 0, 3, 0},
    {"nucleation-storage_thingy", 3297, 2, 2, 20, 0, 0},
};

TEST(LitematicItems, PlacedItemsKeepWhatTheGameHasAFormFor) {
    KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / "litematic");
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    for (const ItemCounts& expected : kFiles) {
        SCOPED_TRACE(expected.file);
        const fs::path litematic = testkit::fixtures_dir() / "litematic" / (std::string(expected.file) + ".litematic");
        testkit::TempDir dir;
        const fs::path world = dir / "world";
        ASSERT_EQ(kr_to_world(context, litematic.string().c_str(), world.string().c_str(), 0, -4, 0), 1)
            << kr_last_error(context);
        const nlohmann::json counts = placed_items(litematic, world);
        const nlohmann::json& file = counts.at("file");
        const nlohmann::json& placed = counts.at("world");
        EXPECT_EQ(file.at("named"), expected.named);
        EXPECT_EQ(file.at("worn"), expected.worn);
        EXPECT_EQ(file.at("enchanted"), expected.enchanted);
        EXPECT_EQ(file.at("filled_shulkers"), expected.filled_shulkers);
        EXPECT_EQ(file.at("books"), expected.books);
        EXPECT_EQ(file.at("potions"), expected.potions);
        for (const char* key : {"items", "named", "worn", "enchanted", "filled_shulkers", "books", "pages", "potions"}) {
            EXPECT_EQ(placed.at(key), file.at(key)) << key;
        }
        EXPECT_EQ(placed.at("unknown_names"), 0);
    }
}

}  // namespace
}  // namespace korvel
