// Feeds arbitrary bytes to the BCF reader and asks whatever reads for two
// columns, before and after an offset. Failures are expected; crashes, hangs
// and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "formats/nbt_structures/bcf_structure.hpp"
#include "fuzz_input_file.hpp"

namespace {

// A box may legally be 1,024 blocks tall or reach a million columns; filling
// or indexing that much costs far more than the read it follows, so only
// short, narrow structures are materialised.
constexpr std::int32_t kTallestMaterialised = 512;
constexpr std::int64_t kMostColumnsMaterialised = 4096;

void ask_columns(const korvel::BcfStructure& structure) {
    const std::vector<korvel::ChunkPos> columns{{0, 0}, {1, 0}};
    (void)structure.get_chunks(columns);
    (void)structure.get_chunks_primary_layer(columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::BcfStructure structure(korvel::fuzz::small_registry());
    if (!structure.read_stream(in).ok) return 0;
    (void)structure.count_non_air_blocks();
    const korvel::Size extent = structure.size();
    const std::int64_t columns = std::int64_t{korvel::chunk_count_x(extent)} * korvel::chunk_count_z(extent);
    if (extent.y > kTallestMaterialised || columns > kMostColumnsMaterialised) return 0;
    ask_columns(structure);
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    ask_columns(structure);
    return 0;
}
