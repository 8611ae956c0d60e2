#pragma once
// One payload skipper for the streaming scanners of the NBT-based formats:
// a payload is consumed by type without building tags, under a nesting limit,
// in the reader's byte order. Each format words the failures its own way.
// Failures mark the stream failed and raise nbt::io::input_error.
#include <cstdint>
#include <istream>

#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel {

// What went wrong while skipping a payload of some type.
enum class NbtSkipFault {
    truncated_value,   // a fixed-width number ends early
    truncated_length,  // the count of an array or list ends early
    negative_length,   // the count of an array or list is negative
    truncated_bytes,   // the elements of an array end early
    truncated_string,  // a string payload or a child's name ends early
    too_deep,          // the nesting limit is exceeded
    unknown_type       // the type has no payload (End, or outside the NBT types)
};

struct NbtSkipRules {
    // Deepest level still skipped; the caller chooses where counting starts.
    int max_depth;
    // The message of a fault met while skipping a payload of the given type.
    const char* (*message)(NbtSkipFault fault, nbt::tag_type type);
    // Whether a list of End elements holds nothing whatever its count; when
    // not, each counted element is an unknown type.
    bool end_list_holds_nothing = true;
};

[[noreturn]] void fail_nbt_input(std::istream& in, const char* message);

// Discards count bytes in pieces of at most 64 KiB; a short piece fails with message.
void skip_nbt_bytes(std::istream& in, std::uint64_t count, const char* message);

// Skips one payload; its List and Compound children are skipped at depth + 1.
void skip_nbt_payload(nbt::io::stream_reader& reader, nbt::tag_type type, int depth, const NbtSkipRules& rules);

}  // namespace korvel
