/*
 * Reads the pieces of a Schematic document that need handling of their own: lengths, byte arrays
 * and payloads to be passed over. Skipping is left to the shared NBT skipper, which gets a depth
 * limit and this format's messages. Truncated input and negative lengths end in fail(), while a
 * byte array past its limit raises a plain std::runtime_error.
 */
#include "formats/schem/schematic_nbt_scanner.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "formats/common/nbt_payload_skipper.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

constexpr std::int64_t kSchematicPieceBytes = 65536;

constexpr const char* kTruncated = "Unexpected end of Schematic NBT payload";

const char* schematic_skip_message(NbtSkipFault fault, tag_type type) {
    switch (fault) {
        case NbtSkipFault::negative_length:
            return type == tag_type::List ? "Invalid Schematic list length" : "Invalid Schematic NBT payload length";
        case NbtSkipFault::too_deep: return "Schematic NBT nesting too deep";
        case NbtSkipFault::unknown_type: return "Invalid Schematic NBT payload type";
        default: return kTruncated;
    }
}

// Deepest List/Compound level below a skipped tag that is still skipped.
constexpr int kMaxSkipDepth = 128;
constexpr NbtSkipRules kSchematicSkipRules{kMaxSkipDepth, schematic_skip_message, /*end_list_holds_nothing=*/false};

[[noreturn]] void fail(std::istream& in, const char* message) { fail_nbt_input(in, message); }

}  // namespace

std::int32_t SchematicNbtScanner::read_int32() {
    std::int32_t value = 0;
    reader_.read_num(value);
    // Tested before the value is used, so what a short read left behind never becomes a length.
    if (!reader_.get_istr()) fail(reader_.get_istr(), kTruncated);
    return value;
}

void SchematicNbtScanner::skip_payload(tag_type type, int depth) {
    skip_nbt_payload(reader_, type, depth, kSchematicSkipRules);
}

void SchematicNbtScanner::read_byte_array(std::vector<std::uint8_t>& target, std::uint64_t max_bytes) {
    std::istream& in = reader_.get_istr();
    const std::int32_t length = read_int32();
    if (length < 0) fail(in, "Invalid Schematic byte-array length");
    // The sign has to be checked first, since the cast would turn -1 into a huge count.
    if (static_cast<std::uint64_t>(length) > max_bytes) throw std::runtime_error("Schematic Blocks/Data 超过 soft_memory_budget");
    target.clear();
    target.reserve(static_cast<std::size_t>(length));
    std::array<char, kSchematicPieceBytes> piece;
    std::int64_t remaining = length;
    while (remaining > 0) {
        // A length of 100000 takes two rounds, 65536 bytes and then 34464; a length of 0 takes
        // none and leaves the target empty.
        const std::int64_t wanted = std::min(remaining, kSchematicPieceBytes);
        in.read(piece.data(), wanted);
        if (in.gcount() != wanted) fail(in, kTruncated);
        target.insert(target.end(), piece.begin(), piece.begin() + wanted);
        remaining -= wanted;
    }
}

}  // namespace korvel
