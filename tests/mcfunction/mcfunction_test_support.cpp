#include "mcfunction/mcfunction_test_support.hpp"

#include <cstdlib>

#include "support/test_support.hpp"

namespace korvel::mcfunction_test {

std::unique_ptr<RuntimeRegistry> make_registry(bool with_unknown) {
    auto registry = std::make_unique<RuntimeRegistry>();
    PaletteInstall palette;
    const auto stairs = [](const char* up) {
        return BlockState{"minecraft:oak_stairs",
                          {{"upside_down_bit", BlockStatePropertyType::byte_value, up},
                           {"weirdo_direction", BlockStatePropertyType::int_value, "1"}},
                          0};
    };
    palette.entries = {{kAir, BlockState{"minecraft:air", {}, 0}},       {kStone, BlockState{"minecraft:stone", {}, 0}},
                       {kDirt, BlockState{"minecraft:dirt", {}, 0}},     {kGlass, BlockState{"minecraft:glass", {}, 0}},
                       {kStairs, stairs("0")},                           {kStairsUp, stairs("1")},
                       {kPlanks, BlockState{"minecraft:oak_planks", {}, 0}},     {kLogY, BlockState{"minecraft:log", {}, 0}},
                       {kOakLogX, BlockState{"minecraft:oak_log", {}, 0}}};
    if (with_unknown) palette.entries.push_back({kUnknown, BlockState{"minecraft:unknown", {}, 0}});
    palette.air_runtime_id = kAir;
    palette.next_runtime_id = 100;
    registry->install_palette(std::move(palette));
    RegistryTables tables;
    tables.legacy_ids["minecraft:planks"][0] = kPlanks;
    tables.legacy_state_ids["minecraft:log"]["{axis:y}"] = kLogY;
    tables.java_ids.emplace("minecraft:oak_log[axis=x]", kOakLogX);
    registry->install_tables(std::move(tables));
    return registry;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

Result<void> read_script(McFunctionStructure& structure, const std::filesystem::path& file, const std::string& text) {
    testkit::write_file_text(file, text);
    return structure.read(file);
}

std::uint32_t block_at(const ChunkDataMap& chunks, std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t air) {
    const auto column = chunks.find(chunk_pos_of_block(BlockPos{x, y, z}));
    if (column == chunks.end()) return air;
    const auto sub = column->second.subchunks.find(static_cast<std::int32_t>(subchunk_key_of_height(y)));
    if (sub == column->second.subchunks.end()) return air;
    return sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                   static_cast<std::uint32_t>(floor_mod16(y)),
                                                   static_cast<std::uint32_t>(floor_mod16(z)))];
}

}  // namespace korvel::mcfunction_test
