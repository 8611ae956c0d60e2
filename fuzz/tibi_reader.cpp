// Feeds arbitrary bytes to the TIBI reader from memory (the decoded data
// still spools to a temporary folder) and asks a small structure for a
// column. Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/command_streams/tibi_reader.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::RuntimeRegistry& registry = korvel::fuzz::small_registry();
    korvel::TibiReader reader(registry);
    // A small decoded cap keeps a deflate bomb from filling the disk.
    reader.set_options(1 << 20, true, {}, 8 << 20);
    if (!reader.read_bytes(std::span(data, size)).ok) return 0;
    const korvel::Size s = reader.size();
    if (s.y > 64 || s.x > 32 || s.z > 32) return 0;
    const korvel::ChunkPos origin{0, 0};
    (void)reader.get_chunks(std::span(&origin, 1));
    return 0;
}
