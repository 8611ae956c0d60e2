#pragma once
// The narrow little-endian NBT codec of the world library: the scalar tags
// byte, short, int, long and string, and compounds of them. Enough for palette
// entries and the default level.dat; block-entity NBT uses the full NBT library.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "world_storage/byte_reader.hpp"

namespace Delvane::detail {

enum NbtTagType : std::uint8_t {
    kNbtEnd = 0,
    kNbtByte = 1,
    kNbtShort = 2,
    kNbtInt = 3,
    kNbtLong = 4,
    kNbtString = 8,
    kNbtList = 9,
    kNbtCompound = 10,
};

// Hostile world data must not exhaust the stack through nested compounds.
inline constexpr int kMaxNbtDepth = 512;

struct NbtValue {
    std::uint8_t type = 0;
    std::string text;
    std::int64_t number = 0;
    std::uint8_t byteValue = 0;
};

// Named values in byte-wise ascending name order.
using NbtValueMap = std::map<std::string, NbtValue>;

void writeU32LE(std::vector<std::uint8_t>& out, std::uint32_t value);
// Texts longer than 65535 bytes are cut at that length so the count always
// matches the bytes that follow.
void writeNbtString(std::vector<std::uint8_t>& out, std::string_view text);
void writeNbtTag(std::vector<std::uint8_t>& out, std::uint8_t type, std::string_view name, const NbtValue& value);
std::vector<std::uint8_t> encodeCompoundBody(const NbtValueMap& members);
std::vector<std::uint8_t> wrapRootCompound(const std::vector<std::uint8_t>& body);

std::string readNbtString(ByteReader& reader);
NbtValue readNbtValue(ByteReader& reader, std::uint8_t type);
// depth counts the compounds already entered; past kMaxNbtDepth it fails.
void skipNbtPayload(ByteReader& reader, std::uint8_t type, int depth = 0);
void skipRootCompound(ByteReader& reader);

}  // namespace Delvane::detail
