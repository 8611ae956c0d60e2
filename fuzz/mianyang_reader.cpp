// Feeds arbitrary bytes to the MianYang reader. The first byte picks the
// version (V1, V2, V3, V4); V3 and V4 read the rest as it is, so the inflate
// stream sees raw bytes, and one more choice of each packs the rest first so
// that the JSON passes and the record stream see the bytes themselves.
// Failures are expected; crashes, hangs and runaway allocations are not.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/format_ids.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "fuzz_input_file.hpp"

namespace {

// The bytes as a zlib (window 15) or gzip (window 31) stream.
std::string packed(const std::uint8_t* data, std::size_t size, int window_bits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(size)) + 32, '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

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
    const std::string bytes = choice == 4   ? packed(rest, rest_size, 15)
                              : choice == 5 ? packed(rest, rest_size, 31)
                                            : std::string(reinterpret_cast<const char*>(rest), rest_size);
    if (structure.read_bytes(bytes).ok) {
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        (void)structure.get_block_entities(std::span(&origin, 1));
    }
    return 0;
}
