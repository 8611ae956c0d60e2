// Feeds arbitrary bytes to the Schem and Schematic readers, each input in one
// of their open modes, and asks whatever reads for its blocks and block
// entities, also as a count asks for them. Failures are expected; crashes, hangs and runaway allocations are
// not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "fuzz_input_file.hpp"
#include "world_storage/block_resolver.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::RegistryTables tables;
        tables.schematic_loaded = true;
        for (std::size_t i = 0; i < tables.schematic_ids.size(); ++i) tables.schematic_ids[i] = (i % 7 == 3) ? 0 : (i % 7 == 5) ? 10 : 5;
        // Nearly every block a chest or a piston, so the Schematic reader pairs chests and gives
        // pistons their arms in every input; skulls
        // and shulker boxes as the game numbered them, so their entities meet the block.
        constexpr std::size_t kSkull = 144, kShulkerBox = 219;
        for (std::size_t data = 0; data < 256; ++data) {
            tables.schematic_ids[kSkull * 256 + data] = 6;
            tables.schematic_ids[kShulkerBox * 256 + data] = 7;
        }
        const auto facing = [](const char* value) {
            return korvel::BlockStateProperty{"facing", korvel::BlockStatePropertyType::string_value, value};
        };
        tables.java_states_by_id.emplace(5, korvel::BlockState{"minecraft:chest", {facing("north")}, 0});
        tables.java_states_by_id.emplace(
            6, korvel::BlockState{"minecraft:skeleton_skull", {{"rotation", korvel::BlockStatePropertyType::int_value, "0"}}, 0});
        tables.java_states_by_id.emplace(7, korvel::BlockState{"minecraft:white_shulker_box", {facing("up")}, 0});
        tables.java_states_by_id.emplace(10, korvel::BlockState{"minecraft:piston", {facing("north")}, 0});
        tables.java_default_ids.emplace("minecraft:creeper_head", 8);
        tables.java_default_ids.emplace("minecraft:wither_skeleton_wall_skull", 9);
        r->install_tables(std::move(tables));
        r->install_as_dlv_resolver();
        return r;
    }();
    return *registry;
}

void ask_for_blocks(const korvel::IStructure& structure) {
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.get_block_entities(std::span(&origin, 1));
    // As the Schematic writer asks: the entities of some cells only.
    (void)structure.get_block_entities_at(std::span(&origin, 1),
                                          [](korvel::ChunkPos, const korvel::BlockPos& local) { return local.x % 2 == 0; });
    // As the writers and a placement ask: each entity charged as it is made, within a few KiB.
    korvel::BlockEntityAccount account(4096);
    (void)structure.get_block_entities_charged(std::span(&origin, 1), nullptr, account);
    // As the left-out count asks: each entity's id and, for the Java writers, a few members.
    constexpr std::string_view kMembers[] = {"CustomName", "Items", "Patterns"};
    (void)structure.visit_block_entities(std::span(&origin, 1), [&](const korvel::HeldBlockEntity& entity) {
        (void)entity.bedrock_id();
        (void)entity.filled_members(kMembers);
    });
    (void)structure.visit_chunk_palettes(std::span(&origin, 1),
                                         [](korvel::ChunkPos, std::span<const korvel::SubChunkPaletteData>) {
                                             return korvel::make_ok();
                                         });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvel::fuzz::temporary_files_in_scratch_folder();
    return 0;
}

// One reader and open mode an input, chosen by its fifth byte (in a gzip file
// part of the modification time, which no reader looks at): 0-2 the three
// Schem open modes as version 1, 3-5 as version 2, 6 the Schematic reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path input = korvel::fuzz::write_input_file("input.schem", data, size);
    korvel::RuntimeRegistry& registry = fuzz_registry();
    // As a call of the library does, so block entities meet the block tables.
    const Delvane::BoundBlockResolver bound(registry.dlv_resolver());
    const unsigned choice = size > 4 ? data[4] % 7 : 0;
    if (choice == 6) {
        korvel::SchematicStructure schematic(registry);
        if (schematic.read(input).ok) ask_for_blocks(schematic);
        return 0;
    }
    constexpr std::pair<bool, bool> kLazyAndStream[] = {{false, false}, {true, false}, {true, true}};
    const auto [lazy, stream] = kLazyAndStream[choice % 3];
    korvel::SchemStructure schem(registry, choice < 3 ? korvel::kSchemV1Id : korvel::kSchemV2Id);
    schem.set_open_mode(lazy, stream);
    if (schem.read(input).ok) ask_for_blocks(schem);
    return 0;
}
