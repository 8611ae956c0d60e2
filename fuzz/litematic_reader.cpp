// Feeds arbitrary bytes to the Litematic reader and asks whatever reads for
// its blocks and tile entities. Input that is not gzip is wrapped in stored
// gzip blocks first, so mutations reach the NBT walk instead of dying in the
// decompressor. Failures are expected; crashes, hangs and runaway
// allocations are not.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/nbt_structures/litematic_structure.hpp"
#include "fuzz_input_file.hpp"

namespace {

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A gzip member of stored deflate blocks around the bytes.
std::string stored_gzip(const std::uint8_t* data, std::size_t size) {
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(size - at, 65535);
        out.push_back(at + piece == size ? 1 : 0);
        out.push_back(static_cast<char>(piece & 0xFF));
        out.push_back(static_cast<char>(piece >> 8));
        out.push_back(static_cast<char>(~piece & 0xFF));
        out.push_back(static_cast<char>((~piece >> 8) & 0xFF));
        out.append(reinterpret_cast<const char*>(data) + at, piece);
        at += piece;
    } while (at < size);
    put_le32(out, static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size))));
    put_le32(out, static_cast<std::uint32_t>(size));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    std::istringstream in(gzip ? std::string(reinterpret_cast<const char*>(data), size) : stored_gzip(data, size),
                          std::ios::binary);
    // Every palette text takes "minecraft:unknown", registered once: non-air everywhere.
    korvel::LitematicStructure structure(korvel::fuzz::empty_registry());
    if (!structure.read_stream(in).ok) return 0;
    (void)structure.count_non_air_blocks();
    const korvel::ChunkPos chunks[] = {{0, 0}, {1, 0}, {-1, 2}};
    (void)structure.get_chunks(chunks);
    (void)structure.get_block_entities(chunks);
    structure.set_offset(korvel::BlockPos{-7, 100, 9});
    (void)structure.get_chunks_primary_layer(chunks);
    (void)structure.get_block_entities(chunks);
    (void)structure.visit_placed_chunks(chunks, [](korvel::ChunkPos, const korvel::ChunkData&) {
        return korvel::make_ok();
    });
    return 0;
}
