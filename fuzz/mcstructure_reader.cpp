// Feeds arbitrary bytes to the MCStructure reader and asks whatever reads for
// its blocks and block entities. Failures are expected; crashes, hangs and
// runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Read from memory: opening files would cost more than the read itself.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::McStructure structure(korvel::fuzz::small_registry());
    if (!structure.read_stream(in).ok) return 0;
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.get_block_entities(std::span(&origin, 1));
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    (void)structure.get_block_entities(std::span(&origin, 1));
    return 0;
}
