// Feeds arbitrary bytes to the AxiomBP reader, both as they are and wrapped
// in a valid container around their gzip, so that the NBT and region code
// sees the bytes too; whatever reads is asked for a column and its block
// entities. Failures are expected; crashes, hangs and runaway allocations are
// not.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/nbt_structures/axiombp_reader.hpp"
#include "fuzz_input_file.hpp"

namespace {

std::string u32_be(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Magic, empty metadata and thumbnail, then the bytes as gzip block data.
std::string blueprint_around(const std::uint8_t* data, std::size_t size) {
    const std::string block_data = korvel::fuzz::deflated_stream(data, size, 9 + 16);
    return u32_be(0x0AE5BB36) + u32_be(0) + u32_be(0) + u32_be(static_cast<std::uint32_t>(block_data.size())) +
           block_data;
}

// Columns of a placement walked at most, as a small budget lists them.
constexpr std::uint64_t kWalkedColumns = 64;

void read_and_ask(std::string bytes) {
    std::istringstream in(std::move(bytes), std::ios::binary);
    korvel::AxiomBpReader reader(korvel::fuzz::small_registry());
    // A quarter region: a larger blueprint runs the same code for longer.
    reader.set_stored_block_limit(1024);
    if (!reader.read_stream(in).ok) return;
    (void)reader.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)reader.get_chunks(std::span(&origin, 1));
    (void)reader.get_block_entities(std::span(&origin, 1));
    // A placement over a world's blocks walks the sections' columns.
    if (const auto columns = reader.part_columns(kWalkedColumns)) {
        (void)reader.visit_placed_chunks(*columns, [](korvel::ChunkPos, const korvel::ChunkData&) {
            return korvel::make_ok();
        });
    }
}

}  // namespace

// The first byte chooses: odd reads the rest as a whole file, even wraps the
// rest as inflated block data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        read_and_ask(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        read_and_ask(blueprint_around(data + 1, size - 1));
    }
    return 0;
}
