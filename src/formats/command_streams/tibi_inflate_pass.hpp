#pragma once
// The two raw DEFLATE passes over a TIBI file: the first measures the decoded
// length and captures the 15-byte header (which the key needs), the second
// unscrambles the payload into the spool. Failures are thrown with their
// messages.
#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>

#include "formats/command_streams/md5_digest.hpp"

namespace korvel {

inline constexpr std::size_t kTibiHeaderBytes = 15;

struct TibiPassResult {
    std::uint64_t decoded_length = 0;
    std::uint64_t compressed_consumed = 0;
    std::array<std::uint8_t, kTibiHeaderBytes> header{};
    std::size_t header_captured = 0;
};

// Opens the compressed input afresh for one pass; throws the stat and open messages.
using TibiInputOpener = std::function<std::unique_ptr<std::istream>()>;

TibiPassResult measure_tibi_payload(const TibiInputOpener& open, std::uint64_t cap);

TibiPassResult spool_tibi_payload(const TibiInputOpener& open, std::uint64_t cap, const TibiPassResult& expected,
                                  const Md5Digest& key, std::ostream& spool);

}  // namespace korvel
