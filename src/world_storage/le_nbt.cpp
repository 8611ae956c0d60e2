/*
 * Writes NBT by appending to a byte vector and reads it by advancing a ByteReader, least
 * significant byte first. A named tag is a type byte, a length-prefixed name and a payload; a
 * compound's members run until an end tag. Values are built only for scalars and strings, while
 * compounds can be skipped, through two functions that call each other. Types outside the
 * supported set throw, since their length is unknown here and the reader could not find the next
 * tag.
 */
#include "world_storage/le_nbt.hpp"

#include <algorithm>
#include <stdexcept>

namespace Delvane::detail {

namespace {

// The largest length the 16-bit prefix can state.
constexpr std::size_t kMaxNbtStringBytes = 0xFFFF;

// Low byte first: 300 (0x012C) becomes 2C 01.
void writeU16LE(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void writeU64LE(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

[[noreturn]] void throwUnsupportedType() { throw std::runtime_error("unsupported nbt value type"); }

void skipNbtString(ByteReader& reader) { reader.skip(reader.readU16()); }

void skipCompoundMembers(ByteReader& reader, int depth) {
    // The root compound enters at depth 0, so 512 nested compounds pass and the 513th throws.
    if (depth >= kMaxNbtDepth) throw std::runtime_error("nbt compound nesting too deep");
    for (;;) {
        const std::uint8_t type = reader.readU8();
        // An end tag has neither name nor payload, so this must come before the name is skipped.
        if (type == kNbtEnd) return;
        skipNbtString(reader);
        skipNbtPayload(reader, type, depth + 1);
    }
}

}  // namespace

void writeU32LE(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void writeNbtString(std::vector<std::uint8_t>& out, std::string_view text) {
    const std::size_t length = std::min(text.size(), kMaxNbtStringBytes);
    writeU16LE(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// The type argument picks the payload, not value.type, so the two should agree. Type and name are
// already in the output when an unsupported type throws.
void writeNbtTag(std::vector<std::uint8_t>& out, std::uint8_t type, std::string_view name, const NbtValue& value) {
    out.push_back(type);
    writeNbtString(out, name);
    switch (type) {
        // Bytes live in their own field; the wider integers share number and are cut to their
        // width.
        case kNbtByte: out.push_back(value.byteValue); break;
        case kNbtShort: writeU16LE(out, static_cast<std::uint16_t>(value.number)); break;
        case kNbtInt: writeU32LE(out, static_cast<std::uint32_t>(value.number)); break;
        case kNbtLong: writeU64LE(out, static_cast<std::uint64_t>(value.number)); break;
        case kNbtString: writeNbtString(out, value.text); break;
        default: throwUnsupportedType();
    }
}

// Gives the members and the closing end tag, without the compound's own type and name.
// wrapRootCompound adds those.
std::vector<std::uint8_t> encodeCompoundBody(const NbtValueMap& members) {
    std::vector<std::uint8_t> out;
    for (const auto& [name, value] : members) writeNbtTag(out, value.type, name, value);
    out.push_back(kNbtEnd);
    return out;
}

std::vector<std::uint8_t> wrapRootCompound(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    // Three extra bytes: the compound type and the two-byte zero length of an empty root name.
    out.reserve(body.size() + 3);
    out.push_back(kNbtCompound);
    writeU16LE(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string readNbtString(ByteReader& reader) {
    const std::uint16_t length = reader.readU16();
    const std::vector<std::uint8_t> bytes = reader.readBytes(length);
    return std::string(bytes.begin(), bytes.end());
}

// The caller has already consumed the type byte and the name; only the payload is read here.
NbtValue readNbtValue(ByteReader& reader, std::uint8_t type) {
    NbtValue value;
    value.type = type;
    switch (type) {
        case kNbtByte: value.byteValue = reader.readU8(); break;
        // The signed cast restores negatives: FE FF reads as 65534 and becomes -2. Without it the
        // value would widen as a positive number.
        case kNbtShort: value.number = static_cast<std::int16_t>(reader.readU16()); break;
        case kNbtInt: value.number = static_cast<std::int32_t>(reader.readU32()); break;
        case kNbtLong: value.number = static_cast<std::int64_t>(reader.readU64()); break;
        case kNbtString: value.text = readNbtString(reader); break;
        default: throwUnsupportedType();
    }
    return value;
}

void skipNbtPayload(ByteReader& reader, std::uint8_t type, int depth) {
    switch (type) {
        case kNbtByte: reader.skip(1); break;
        case kNbtShort: reader.skip(2); break;
        case kNbtInt: reader.skip(4); break;
        case kNbtLong: reader.skip(8); break;
        case kNbtString: skipNbtString(reader); break;
        // The depth is passed on unchanged because skipCompoundMembers adds one for each member's
        // payload.
        case kNbtCompound: skipCompoundMembers(reader, depth); break;
        default: throwUnsupportedType();
    }
}

// Leaves the reader just past the root's end tag. A root name of any length is accepted and
// ignored.
void skipRootCompound(ByteReader& reader) {
    if (reader.readU8() != kNbtCompound) throw std::runtime_error("block state root is not compound");
    skipNbtString(reader);
    skipNbtPayload(reader, kNbtCompound, 0);
}

}  // namespace Delvane::detail
