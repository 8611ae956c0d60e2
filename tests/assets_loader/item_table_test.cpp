// The item table of the full generated assets, as a context loads it: every
// item of Java 1.20.4 (the list of an independent package) has the game's
// item, and the items the game names its own way come out under its names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world_storage/java_item_table.hpp"

namespace korvel::assets_test {
namespace {

struct ItemCase {
    const char* java;
    const char* bedrock;
    std::int16_t data;
};

const ItemCase kRenamedItems[] = {
    {"oak_door", "minecraft:wooden_door", 0},
    {"cobblestone_stairs", "minecraft:stone_stairs", 0},
    {"light_gray_glazed_terracotta", "minecraft:silver_glazed_terracotta", 0},
    {"item_frame", "minecraft:frame", 0},
    {"red_bed", "minecraft:bed", 14},
    {"white_bed", "minecraft:bed", 0},
    {"white_banner", "minecraft:banner", 15},
    {"black_banner", "minecraft:banner", 0},
    {"shulker_box", "minecraft:undyed_shulker_box", 0},
    {"granite", "minecraft:granite", 0},
    {"diamond_sword", "minecraft:diamond_sword", 0},
    // Java's own renames: older saves name these items the old way.
    {"scute", "minecraft:turtle_scute", 0},
    {"grass", "minecraft:short_grass", 0},
};

std::shared_ptr<const JavaItemTable> loaded_table() {
    kr_context* context = testkit::full_assets_context();
    return context == nullptr ? nullptr : context->registry.dlv_resolver().item_conversion().table();
}

TEST(FullAssetsItemTable, GivesTheGamesNamesAndDataValues) {
    const std::shared_ptr<const JavaItemTable> table = loaded_table();
    if (!table) GTEST_SKIP() << "generated assets missing";
    for (const ItemCase& c : kRenamedItems) {
        const BedrockItemKind* kind = table->find(c.java);
        ASSERT_NE(kind, nullptr) << c.java;
        EXPECT_EQ(kind->name, c.bedrock) << c.java;
        EXPECT_EQ(kind->data, c.data) << c.java;
    }
}

TEST(FullAssetsItemTable, KnowsEveryItemOfJava_1_20_4) {
    const std::shared_ptr<const JavaItemTable> table = loaded_table();
    if (!table) GTEST_SKIP() << "generated assets missing";
    const auto data = testkit::node_modules_dir() / "minecraft-data" / "minecraft-data" / "data";
    std::ifstream paths_file(data / "dataPaths.json");
    const std::string folder = nlohmann::json::parse(paths_file).at("pc").at("1.20.4").at("items").get<std::string>();
    std::ifstream items_file(data / folder / "items.json");
    const nlohmann::json items = nlohmann::json::parse(items_file);
    ASSERT_EQ(items.size(), 1312u);
    std::string missing;
    for (const nlohmann::json& item : items) {
        const std::string name = item.at("name").get<std::string>();
        if (table->find(name) == nullptr) missing += name + " ";
    }
    EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace korvel::assets_test
