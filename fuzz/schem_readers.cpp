// Feeds arbitrary bytes to the Schem and Schematic readers in every open mode
// and asks whatever reads for its blocks. Failures are expected; crashes,
// hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::RegistryTables tables;
        tables.schematic_loaded = true;
        for (std::size_t i = 0; i < tables.schematic_ids.size(); ++i) tables.schematic_ids[i] = (i % 7 == 3) ? 0 : 5;
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

const std::filesystem::path& input_path() {
    static const std::filesystem::path path =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_schem_");
    return path;
}

void ask_for_blocks(const korvel::IStructure& structure) {
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.visit_chunk_palettes(std::span(&origin, 1),
                                         [](korvel::ChunkPos, std::span<const korvel::SubChunkPaletteData>) {
                                             return korvel::make_ok();
                                         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    korvel::RuntimeRegistry& registry = fuzz_registry();
    for (const korvel::StructureId id : {korvel::kSchemV1Id, korvel::kSchemV2Id}) {
        for (const auto& [lazy, stream] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
            korvel::SchemStructure schem(registry, id);
            schem.set_open_mode(lazy, stream);
            if (schem.read(input_path()).ok) ask_for_blocks(schem);
        }
    }
    korvel::SchematicStructure schematic(registry);
    if (schematic.read(input_path()).ok) ask_for_blocks(schematic);
    return 0;
}
