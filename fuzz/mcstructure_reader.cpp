// Feeds arbitrary bytes to the MCStructure reader and asks whatever reads for
// its blocks and block entities. Failures are expected; crashes, hangs and
// runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/nbt_structures/mcstructure_structure.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Read from memory: opening files would cost more than the read itself.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::McStructure structure(fuzz_registry());
    if (!structure.read_stream(in).ok) return 0;
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.get_block_entities(std::span(&origin, 1));
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    (void)structure.get_block_entities(std::span(&origin, 1));
    return 0;
}
