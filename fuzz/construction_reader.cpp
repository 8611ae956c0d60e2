// Feeds arbitrary bytes to the Construction reader as a whole file held in
// memory and asks whatever reads for its blocks and block entities. Failures
// are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/nbt_structures/construction_reader.hpp"
#include "fuzz_input_file.hpp"

namespace {

// Chunks are asked only of structures up to this height: a tall one
// materialises a subchunk per 16 blocks, which is the frame's cost, not the reader's.
constexpr std::int32_t kMaxMaterialisedHeight = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::ConstructionReader structure(korvel::fuzz::small_registry());
    if (!structure.read_bytes(std::string(reinterpret_cast<const char*>(data), size)).ok) return 0;
    korvel::fuzz::ask_structure(structure, structure.size().y <= kMaxMaterialisedHeight);
    return 0;
}
