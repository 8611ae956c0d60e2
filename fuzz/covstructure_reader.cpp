// Feeds arbitrary bytes to the CovStructure reader and asks whatever reads for
// its blocks. Failures are expected; crashes, hangs and runaway allocations
// are not. Inputs are read from memory: a file per input costs more than the read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "formats/community/covstructure_reader.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::CovStructureReader reader(korvel::fuzz::empty_registry());
    if (!reader.read_stream(input).ok) return 0;
    (void)reader.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)reader.get_chunks(std::span(&origin, 1));
    return 0;
}
