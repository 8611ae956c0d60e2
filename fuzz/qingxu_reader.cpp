// Feeds arbitrary bytes to the QingXu reader from memory and asks whatever
// reads for its blocks. Failures are expected; crashes, hangs and runaway
// allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/community/qingxu_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::QingXuStructure structure(korvel::fuzz::small_registry());
    if (!structure.read_bytes(std::string_view(reinterpret_cast<const char*>(data), size)).ok) return 0;
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    return 0;
}
