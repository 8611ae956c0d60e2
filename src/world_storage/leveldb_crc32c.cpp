// LevelDB's CRC-32C. This object is linked ahead of LevelDB's archive, like
// the table-block format beside it, so the archive's own member is never
// taken: the packaged build computes every checksum by tables, several times
// slower than the processor's CRC instruction, and a placement checksums its
// whole database once in the log and once more in the tables.
#include <array>
#include <cstring>

#include "platform/processor_features.hpp"
#include "world_storage/crc32c.hpp"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace Delvane::crc32c {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78u;

// kTables[k][b]: the checksum step of byte b followed by k zero bytes, so
// eight bytes are taken in one step.
constexpr auto kTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (kReflectedPolynomial & (0u - (c & 1u)));
        tables[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}();

}  // namespace

std::uint32_t extendByTables(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);  // little-endian, as every target of this build
        v ^= c;
        c = kTables[7][v & 0xFFu] ^ kTables[6][(v >> 8) & 0xFFu] ^ kTables[5][(v >> 16) & 0xFFu] ^
            kTables[4][(v >> 24) & 0xFFu] ^ kTables[3][(v >> 32) & 0xFFu] ^ kTables[2][(v >> 40) & 0xFFu] ^
            kTables[1][(v >> 48) & 0xFFu] ^ kTables[0][v >> 56];
    }
    for (; size > 0; --size, ++p) c = kTables[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    return ~c;
}

bool instructionAvailable() { return korvel::platform::processor_has_sse42(); }

#if defined(__x86_64__)

__attribute__((target("sse4.2"))) std::uint32_t extendByInstruction(std::uint32_t crc, const void* data,
                                                                   std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t c = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
    }
    auto c32 = static_cast<std::uint32_t>(c);
    for (; size > 0; --size, ++p) c32 = _mm_crc32_u8(c32, *p);
    return ~c32;
}

#else

std::uint32_t extendByInstruction(std::uint32_t crc, const void* data, std::size_t size) {
    return extendByTables(crc, data, size);
}

#endif

std::uint32_t extend(std::uint32_t crc, const void* data, std::size_t size) {
    return instructionAvailable() ? extendByInstruction(crc, data, size) : extendByTables(crc, data, size);
}

}  // namespace Delvane::crc32c

// The member LevelDB's log and table code call.
namespace leveldb::crc32c {

uint32_t Extend(uint32_t init_crc, const char* data, size_t n) { return Delvane::crc32c::extend(init_crc, data, n); }

}  // namespace leveldb::crc32c
