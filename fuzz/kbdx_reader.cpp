// Feeds arbitrary bytes to the KBDX reader from memory and asks whatever
// reads for its blocks and block entities. Failures are expected; crashes,
// hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_input_file.hpp"
#include "formats/bdx/kbdx_structure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;  // read refuses these before it touches the stream
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::KbdxStructure structure(korvel::fuzz::small_registry());
    if (!structure.read_stream(in, size).ok) return 0;
    // Only the subchunks holding records are made, so any size is cheap here.
    korvel::fuzz::ask_structure(structure, true);
    return 0;
}
