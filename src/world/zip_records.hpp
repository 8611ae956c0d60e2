#pragma once
// Record layouts of the single-volume ZIP format without ZIP64, shared by the
// archive reader and writer. Every multi-byte number is little-endian.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nbt/endian_str.hpp"

namespace korvel::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kMaxCommentSize = 65535;
inline constexpr std::size_t kDataDescriptorSize = 16;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kVersionDeflate = 20;

// Values that mark a field as moved into a ZIP64 record.
inline constexpr std::uint16_t kZip64Count = 0xFFFF;
inline constexpr std::uint32_t kZip64Value = 0xFFFFFFFF;
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
inline constexpr std::size_t kMaxEntries = 65535;

// Where one entry lies in an archive, for copying it unchanged: its central
// header, and its local record (local header, data and data descriptor).
// `path` is the entry's path as unpacked, slash-separated, without a
// trailing slash.
struct EntryBytes {
    std::string path;
    std::uint64_t central_offset = 0;
    std::uint32_t central_size = 0;
    std::uint64_t record_offset = 0;
    std::uint64_t record_size = 0;
};

// Streaming buffers: one for raw entry data, one for inflated or deflated data.
inline constexpr std::size_t kBufferSize = 65536;

inline std::uint16_t read_u16_le(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t read_u32_le(const unsigned char* bytes) {
    return endian::load<std::uint32_t>(bytes, endian::little);
}

inline void append_u16_le(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

inline void append_u32_le(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace korvel::zip
