// Feeds arbitrary bytes to the IBImport reader from memory and asks a small
// structure for a column, its block entities and its count. Failures are
// expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "formats/command_streams/ibimport_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::RuntimeRegistry& registry = korvel::fuzz::small_registry();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::IbImportStructure structure(registry);
    if (!structure.read_stream(in, size).ok) return 0;
    const korvel::Size s = structure.size();
    // A column of a tall fill may take up to 1 GiB before the request bound
    // stops it, which would starve the run.
    if (s.y > 64 || s.x > 32 || s.z > 32 || structure.commands().size() > 64) return 0;
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.get_block_entities(std::span(&origin, 1));
    (void)structure.count_non_air_blocks();
    return 0;
}
