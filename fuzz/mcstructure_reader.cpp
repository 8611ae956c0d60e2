// Feeds arbitrary bytes to the MCStructure reader and asks whatever reads for
// its blocks and block entities. Failures are expected; crashes, hangs and
// runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::PaletteInstall palette;
        palette.entries = {{0, korvel::BlockState{"minecraft:air", {}, 0}},
                           {1, korvel::BlockState{"minecraft:stone", {}, 0}},
                           {2, korvel::BlockState{"minecraft:unknown", {}, 0}}};
        palette.air_runtime_id = 0;
        palette.next_runtime_id = 3;
        r->install_palette(std::move(palette));
        return r;
    }();
    return *registry;
}

const std::filesystem::path& input_path() {
    static const std::filesystem::path path =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_mcstructure_");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    korvel::McStructure structure(fuzz_registry());
    if (!structure.read(input_path()).ok) return 0;
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.get_block_entities(std::span(&origin, 1));
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    (void)structure.get_chunks_primary_layer(std::span(&origin, 1));
    return 0;
}
