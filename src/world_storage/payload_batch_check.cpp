/*
 * Vets one batch entry in stages: the Y range, then whether there is a payload, then its version
 * byte, and for versions 8 and 9 the header bytes behind it. Nothing past the header is read, so
 * an entry that passes can still fail to decode.
 */
#include "world_storage/payload_batch_check.hpp"

#include <cstdint>
#include <vector>

#include "core/value_types.hpp"

namespace Delvane::detail {

namespace {

// Reads payload[0] before testing the size, so the caller must have ruled out an empty payload.
std::string checkVersionedHeader(const std::vector<std::uint8_t>& payload, std::int32_t y) {
    const std::uint8_t version = payload[0];
    if (payload.size() < 2) return "truncated subchunk payload header";
    if (payload[1] == 0) return "subchunk payload has no storages";
    if (version == 9) {
        if (payload.size() < 3) return "truncated v9 subchunk payload header";
        // The stored Y is a signed byte: 0xFC stands for -4.
        if (static_cast<std::int8_t>(payload[2]) != y) return "v9 payload Y does not match position";
    }
    return {};
}

}  // namespace

std::string checkPayloadWrite(const SubChunkPayloadWrite& entry) {
    if (entry.y < korvel::kLowestSubChunkY || entry.y > korvel::kHighestSubChunkY) {
        return "subchunk Y is out of dimension range";
    }
    if (!entry.payload) return {};
    const std::vector<std::uint8_t>& payload = *entry.payload;
    if (payload.empty()) return "payload is empty; use nullopt to delete";
    switch (payload[0]) {
        case 1: return {};
        case 8:
        case 9: return checkVersionedHeader(payload, entry.y);
        default: return "unsupported subchunk payload version";
    }
}

}  // namespace Delvane::detail
