// Feeds arbitrary bytes to the TimeBuilder reader and asks whatever reads for
// its blocks. Failures are expected; crashes, hangs and runaway allocations
// are not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/community/timebuilder_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = korvel::fuzz::write_input_file("input.json", data, size);
    korvel::TimeBuilderStructure structure(korvel::fuzz::empty_registry());
    if (!structure.read(path).ok) return 0;
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    return 0;
}
