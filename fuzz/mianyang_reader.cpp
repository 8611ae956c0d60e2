// Feeds arbitrary bytes to the MianYang reader. The first byte picks the
// version (V1, V2, V3, V4); V3 and V4 read the rest as it is, so the inflate
// stream sees raw bytes, and one more choice of each packs the rest first so
// that the JSON passes and the record stream see the bytes themselves.
// Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/format_ids.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int choice = data[0] % 6;
    const std::uint8_t* rest = data + 1;
    const std::size_t rest_size = size - 1;
    const korvel::StructureId ids[] = {korvel::kMianYangV1Id, korvel::kMianYangV2Id, korvel::kMianYangV3Id,
                                       korvel::kMianYangV4Id, korvel::kMianYangV3Id, korvel::kMianYangV4Id};
    korvel::MianYangStructure structure(korvel::fuzz::small_registry(), ids[choice]);
    // A small budget, so that oversized entries are refused quickly.
    structure.set_soft_memory_budget(1 << 20);
    const std::string bytes = choice == 4   ? korvel::fuzz::deflated_stream(rest, rest_size, 9)
                              : choice == 5 ? korvel::fuzz::deflated_stream(rest, rest_size, 9 + 16)
                                            : std::string(reinterpret_cast<const char*>(rest), rest_size);
    if (structure.read_bytes(bytes).ok) {
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        (void)structure.get_block_entities(std::span(&origin, 1));
    }
    return 0;
}
