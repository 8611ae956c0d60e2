// Feeds arbitrary bytes to the RunAway reader and asks whatever reads for its
// blocks. Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/community/runaway_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = korvel::fuzz::write_input_file("input.json", data, size);
    korvel::RunAwayStructure structure(korvel::fuzz::empty_registry());
    if (!structure.read(path).ok) return 0;
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    structure.set_offset(korvel::BlockPos{2'147'483'600, 0, -5});
    (void)structure.get_chunks(std::span(&origin, 1));
    return 0;
}
