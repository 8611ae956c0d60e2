#pragma once
// The bytes of a 64-byte chunk of JSON text sorted into the classes a lexer
// cares about, one bit per byte (bit i for byte i), so that a scan can step
// over a whole chunk with a few word operations instead of a branch per byte.
#include <cstddef>
#include <cstdint>

namespace korvel {

inline constexpr std::size_t kJsonChunkBytes = 64;

struct JsonChunkClasses {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t blanks = 0;       // space, tab, line feed, carriage return
    std::uint64_t structurals = 0;  // { } [ ] , :
    std::uint64_t opens = 0;        // { [
    std::uint64_t closes = 0;       // } ]
};

// Reads exactly kJsonChunkBytes bytes from `chunk`.
JsonChunkClasses classify_json_chunk(const char* chunk);

// The bytes that follow an odd run of backslashes. `carried` says whether the
// first byte is one (the run ended the previous chunk) and on return whether
// the first byte of the next chunk is.
std::uint64_t escaped_json_bytes(std::uint64_t backslashes, bool& carried);

// Bit i is the parity of the bits 0..i of `bits`: with the unescaped quotes,
// the bytes from an opening quote up to (not including) its closing one.
std::uint64_t prefix_parity(std::uint64_t bits);

}  // namespace korvel
