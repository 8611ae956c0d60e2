/*
 * Lays out a ZIP file in memory in file order: local records with their data, then the central
 * directory, then the end record. build_zip compresses or copies the data of an entry and notes
 * its sizes, CRC and start in a first pass, then repeats them in the directory in a second. The
 * BuiltArchive it returns holds offsets taken just before the parts were appended. Such an offset
 * plus one of the field constants at the end of the header gives the position to pass to put_u16,
 * put_u32 or get_u32.
 */
#pragma once
// Builds small ZIP archives byte by byte for the reader's tests, and records
// where each field lies so that tests can patch single bytes afterwards.
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::ziptest {

// Any value but none moves CRC and sizes out of the local header into a record behind the data, 16
// bytes long with the signature and 12 without.
enum class Descriptor { none, with_signature, without_signature };

struct BuildEntry {
    std::string name;
    std::string data;
    // 8 deflates the data; any other number is written to the headers with the data left as it is,
    // so 0 gives a stored entry.
    std::uint16_t method = 8;
    Descriptor descriptor = Descriptor::none;
};

struct BuiltArchive {
    std::vector<std::uint8_t> bytes;
    // The three lists run parallel to the entries passed to build_zip. Overwriting bytes keeps
    // them valid, inserting or erasing does not.
    std::vector<std::size_t> local_offsets;
    std::vector<std::size_t> data_offsets;
    std::vector<std::size_t> central_offsets;
    std::size_t end_offset = 0;

    // Little-endian, as ZIP requires: 0x0102 becomes 02 01. A position past the archive makes at()
    // throw std::out_of_range.
    void put_u16(std::size_t at, std::uint16_t value) {
        bytes.at(at) = static_cast<std::uint8_t>(value);
        bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
    }
    void put_u32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::uint32_t get_u32(std::size_t at) const {
        std::uint32_t value = 0;
        // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
        return value;
    }
};

inline std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits give a bare DEFLATE stream; the zlib header and checksum have no place
    // in a ZIP entry.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // deflateBound covers the worst case, so a single call with Z_FINISH can consume the input and
    // end the stream.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Comes before the check of rc so that zlib's memory is released on failure too.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

inline std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline BuiltArchive build_zip(const std::vector<BuildEntry>& entries, const std::string& comment = {}) {
    BuiltArchive archive;
    auto& out = archive.bytes;
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto bytes = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };

    struct Written {
        std::uint32_t crc, compressed, size, offset;
        std::uint16_t flags;
    };
    std::vector<Written> written;
    for (const BuildEntry& entry : entries) {
        const std::string stored = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
        const bool descriptor = entry.descriptor != Descriptor::none;
        // The offset is read before the local header is appended, so it is the value the directory
        // must hold.
        Written w{crc_of(entry.data), static_cast<std::uint32_t>(stored.size()),
                  static_cast<std::uint32_t>(entry.data.size()), static_cast<std::uint32_t>(out.size()),
                  static_cast<std::uint16_t>(descriptor ? 0x0008 : 0)};
        archive.local_offsets.push_back(out.size());
        u32(0x04034b50);
        u16(20);
        u16(w.flags);
        u16(entry.method);
        u16(0);
        u16(0);
        // With a descriptor these fields are zero and flag 0x0008 says so; the directory carries
        // the real values either way.
        u32(descriptor ? 0 : w.crc);
        u32(descriptor ? 0 : w.compressed);
        u32(descriptor ? 0 : w.size);
        u16(static_cast<std::uint16_t>(entry.name.size()));
        u16(0);
        bytes(entry.name);
        archive.data_offsets.push_back(out.size());
        bytes(stored);
        if (entry.descriptor == Descriptor::with_signature) u32(0x08074b50);
        if (descriptor) {
            u32(w.crc);
            u32(w.compressed);
            u32(w.size);
        }
        written.push_back(w);
    }
    const std::size_t directory_offset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Written& w = written[i];
        archive.central_offsets.push_back(out.size());
        u32(0x02014b50);
        u16(20);
        u16(20);
        u16(w.flags);
        u16(entries[i].method);
        u16(0);
        u16(0);
        u32(w.crc);
        u32(w.compressed);
        u32(w.size);
        u16(static_cast<std::uint16_t>(entries[i].name.size()));
        u16(0);
        u16(0);
        u16(0);
        u16(0);
        u32(0);
        u32(w.offset);
        bytes(entries[i].name);
    }
    // Taken before the signature, so subtracting directory_offset gives exactly the directory's
    // size.
    archive.end_offset = out.size();
    u32(0x06054b50);
    u16(0);
    u16(0);
    // The field has 16 bits, so at most 65,535 entries can be stated.
    u16(static_cast<std::uint16_t>(entries.size()));
    u16(static_cast<std::uint16_t>(entries.size()));
    u32(static_cast<std::uint32_t>(archive.end_offset - directory_offset));
    u32(static_cast<std::uint32_t>(directory_offset));
    u16(static_cast<std::uint16_t>(comment.size()));
    bytes(comment);
    return archive;
}

// Central header field offsets, relative to the header.
inline constexpr std::size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16, kCentralCompressed = 20,
                             kCentralSize = 24, kCentralLocalOffset = 42;
// Local header field offsets.
inline constexpr std::size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18,
                             kLocalSize = 22;
// End record field offsets.
inline constexpr std::size_t kEndDisk = 4, kEndDirectoryDisk = 6, kEndEntriesHere = 8, kEndEntries = 10,
                             kEndDirectorySize = 12, kEndDirectoryOffset = 16;

}  // namespace korvel::ziptest
