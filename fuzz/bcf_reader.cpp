// Feeds arbitrary bytes to the BCF reader and asks whatever reads for two
// columns, before and after an offset. Failures are expected; crashes, hangs
// and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "formats/nbt_structures/bcf_structure.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::PaletteInstall palette;
        palette.entries = {{0, korvel::BlockState{"minecraft:air", {}, 0}},
                           {1, korvel::BlockState{"minecraft:stone", {}, 0}},
                           {2, korvel::BlockState{"minecraft:glass", {}, 0}},
                           {3, korvel::BlockState{"minecraft:oak_stairs",
                                                  {{"upside_down_bit", korvel::BlockStatePropertyType::byte_value, "0"}},
                                                  0}}};
        palette.air_runtime_id = 0;
        palette.next_runtime_id = 4;
        r->install_palette(std::move(palette));
        return r;
    }();
    return *registry;
}

// A box may legally be 1,024 blocks tall; columns that tall cost far more to
// fill than the read they follow, so only short structures are materialised.
constexpr std::int32_t kTallestMaterialised = 512;

void ask_columns(const korvel::BcfStructure& structure) {
    const std::vector<korvel::ChunkPos> columns{{0, 0}, {1, 0}};
    (void)structure.get_chunks(columns);
    (void)structure.get_chunks_primary_layer(columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::BcfStructure structure(fuzz_registry());
    if (!structure.read_stream(in).ok) return 0;
    (void)structure.count_non_air_blocks();
    if (structure.size().y > kTallestMaterialised) return 0;
    ask_columns(structure);
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    ask_columns(structure);
    return 0;
}
