/*
 * Reads ZIP archives through one seekable stream, either unpacking the entries below a folder or
 * listing their declared sizes. Both uses begin with open_archive, which finds the end record, and
 * then walk the central directory it points to. Extraction checks that whole directory before it
 * writes the first file, then takes the entries in directory order: resolve the path, compare the
 * local header, claim the byte range, stream the data. The central directory is the authority for
 * sizes and CRC-32; the local header mainly tells where the data starts. The stream position is
 * shared state, so the data and descriptor readers depend on being called in file order. Failures
 * travel up as Result values, and the first one stops the run.
 */
#include "world/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/output_file_buffer.hpp"
#include "platform/paths.hpp"
#include "world/zip_records.hpp"

namespace fs = std::filesystem;

namespace korvel {

namespace {

using zip::read_u16_le;
using zip::read_u32_le;

std::string write_failure(const std::ostream& output) {
    return platform::with_write_failure("写入 ZIP entry 失败", output);
}

// The directory's place, as copied from the end record. directory_offset also serves as the upper
// limit for entry data: extract_file_entry and local_record_end refuse bytes that reach past it.
struct EndRecord {
    std::uint64_t position = 0;
    std::uint16_t entry_count = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
};

// One central header, decoded. Later steps take sizes, CRC-32 and method from here and compare the
// local header and data descriptor with them.
struct CentralEntry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    // Where the central header lies, for copying it unchanged.
    std::uint64_t central_offset = 0;
    // Counts the fixed header plus name, extra field and comment, so central_offset + central_size
    // is where the next header starts.
    std::uint32_t central_size = 0;
    // The raw bytes from the archive, kept unchanged because check_local_header compares them byte
    // for byte with the local copy.
    std::string name;
    // The name as it appears in messages: always valid UTF-8 text.
    std::string display_name;
};

// The file's data ranges claimed so far, so that no two entries share bytes: a
// few overlapping entries could otherwise expand far beyond the archive's size.
class ClaimedRanges {
public:
    // Ranges are half open, so touching ones do not collide. With [100, 200) held, [200, 250) is
    // accepted, [50, 101) fails the test against the next range and [150, 160) the test against
    // the previous one. The held ranges are disjoint, so looking at the two neighbours is enough.
    // A refused range is not recorded.
    bool claim(std::uint64_t begin, std::uint64_t end) {
        auto next = ranges_.lower_bound(begin);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin() && std::prev(next)->second > begin) return false;
        ranges_.emplace(begin, end);
        return true;
    }

private:
    // Maps the begin of each accepted range to its end.
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

// Entry names are bytes from the archive; messages stay valid UTF-8 text by
// showing a stray byte (or a zero byte) as \xNN.
std::string displayable_name(const std::string& name) {
    // The zero byte needs its own test because it is valid UTF-8.
    if (platform::is_valid_utf8(name) && name.find('\0') == std::string::npos) return name;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Once a name needs escaping, its non-ASCII bytes are escaped one by one, even those that
        // form a valid sequence. The byte 0xE9 becomes the four characters \xE9: digits[14], then
        // digits[9].
        if (byte == 0 || byte >= 0x80) {
            text += "\\x";
            text.push_back(digits[byte >> 4]);
            text.push_back(digits[byte & 0x0F]);
        } else {
            text.push_back(c);
        }
    }
    return text;
}

// The generic form separates parts with '/' on every platform, so the result can go through
// is_safe_zip_entry_path and serve as a map key.
std::string generic_text(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Leaves the cursor at the end of the file, so whoever reads next has to seek first.
Result<std::uint64_t> query_file_size(std::ifstream& input) {
    input.seekg(0, std::ios::end);
    // tellg answers -1 on failure, hence the signed type and the test before the cast.
    const std::streamoff size = input.tellg();
    if (!input || size < 0) return make_failure<std::uint64_t>("读取 ZIP 尾部失败");
    return make_value(static_cast<std::uint64_t>(size));
}

// Needs file_size to be at least kEndRecordSize, which open_archive checks; otherwise the start
// value of the search loop would wrap around. Only the tail is loaded, since the end record can be
// followed by nothing but a comment of limited length.
Result<EndRecord> find_end_record(std::ifstream& input, std::uint64_t file_size) {
    const std::uint64_t tail_length =
        std::min<std::uint64_t>(file_size, zip::kEndRecordSize + zip::kMaxCommentSize + 1);
    std::vector<unsigned char> tail(tail_length);
    input.seekg(static_cast<std::streamoff>(file_size - tail_length));
    if (!input || !read_exact(input, tail.data(), tail.size())) return make_failure<EndRecord>("读取 ZIP 尾部失败");

    // Searches backwards, so the match nearest the end of the file wins. The test happens before
    // the decrement, which lets p reach 0 without an unsigned wrap in the body: for a file of
    // exactly kEndRecordSize bytes, p starts at 1 and the body runs once with p = 0.
    for (std::uint64_t p = tail_length - zip::kEndRecordSize + 1; p-- > 0;) {
        const unsigned char* record = tail.data() + p;
        if (read_u32_le(record) != zip::kEndRecordSignature) continue;
        // The record and its comment, whose length is at offset 20, must end exactly at the end of
        // the file. This passes over signature bytes that merely happen to occur inside a comment.
        if (p + zip::kEndRecordSize + read_u16_le(record + 20) != tail_length) continue;
        // A single-volume archive has both disk numbers zero and as many entries on this disk as
        // in total.
        if (read_u16_le(record + 4) != 0 || read_u16_le(record + 6) != 0 ||
            read_u16_le(record + 8) != read_u16_le(record + 10)) {
            return make_failure<EndRecord>("不支持分卷 ZIP");
        }
        EndRecord end;
        // Turns the index within the tail into a file offset. With a file of 100000 bytes, a tail
        // of 60000 and p = 59000, the record lies at 99000.
        end.position = file_size - tail_length + p;
        end.entry_count = read_u16_le(record + 10);
        end.directory_size = read_u32_le(record + 12);
        end.directory_offset = read_u32_le(record + 16);
        // ZIP64 archives put the largest value of a field here to say that the real one is stored
        // elsewhere, so these markers must not be used as numbers.
        if (end.entry_count == zip::kZip64Count || end.directory_size == zip::kZip64Value ||
            end.directory_offset == zip::kZip64Value) {
            return make_failure<EndRecord>("不支持 ZIP64");
        }
        // The sum is formed in 64 bits, as two 32-bit fields could wrap and appear to fit.
        if (end.position < std::uint64_t{end.directory_offset} + end.directory_size) {
            return make_failure<EndRecord>("ZIP central directory 越界");
        }
        return make_value(end);
    }
    return make_failure<EndRecord>("ZIP 缺少 EOCD");
}

bool skip_exact(std::istream& input, std::size_t n) {
    if (n == 0) return true;
    input.ignore(static_cast<std::streamsize>(n));
    // ignore stops quietly at the end of the file, so only gcount tells whether the full n bytes
    // were there.
    return input && static_cast<std::size_t>(input.gcount()) == n;
}

// Reads the central header at the cursor and advances the cursor past it.
Result<CentralEntry> read_central_entry(std::ifstream& input, std::uint64_t& cursor, std::uint64_t directory_end) {
    // directory_end bounds the fixed header here and the variable part further down, so a header
    // cannot run on into the bytes behind the directory.
    if (cursor + zip::kCentralHeaderSize > directory_end) {
        return make_failure<CentralEntry>("ZIP central directory entry 无效");
    }
    input.seekg(static_cast<std::streamoff>(cursor));
    if (!input) return make_failure<CentralEntry>("定位 ZIP central directory 失败");
    unsigned char header[zip::kCentralHeaderSize];
    if (!read_exact(input, header, sizeof header) || read_u32_le(header) != zip::kCentralHeaderSignature) {
        return make_failure<CentralEntry>("ZIP central directory entry 无效");
    }

    CentralEntry entry;
    entry.central_offset = cursor;
    entry.flags = read_u16_le(header + 8);
    entry.method = read_u16_le(header + 10);
    entry.crc32 = read_u32_le(header + 16);
    entry.compressed_size = read_u32_le(header + 20);
    entry.uncompressed_size = read_u32_le(header + 24);
    entry.local_header_offset = read_u32_le(header + 42);
    const std::uint16_t name_length = read_u16_le(header + 28);
    const std::uint16_t extra_length = read_u16_le(header + 30);
    const std::uint16_t comment_length = read_u16_le(header + 32);

    if ((entry.flags & zip::kFlagEncrypted) != 0) return make_failure<CentralEntry>("不支持加密 ZIP entry");
    // Any of these markers means that the real value sits in a ZIP64 extra field, which is not
    // read here.
    if (entry.compressed_size == zip::kZip64Value || entry.uncompressed_size == zip::kZip64Value ||
        entry.local_header_offset == zip::kZip64Value) {
        return make_failure<CentralEntry>("不支持 ZIP64 entry");
    }

    // The three lengths are 16-bit values, so the sum fits easily in 32 bits.
    entry.central_size = static_cast<std::uint32_t>(zip::kCentralHeaderSize + name_length + extra_length + comment_length);
    cursor += entry.central_size;
    // The cursor has already moved when this fails. That does no harm, because
    // read_central_entries gives up at the first error.
    if (cursor > directory_end) return make_failure<CentralEntry>("ZIP central directory entry 截断");

    // The stream stands right behind the fixed header, where the name begins, followed by extra
    // field and comment. Their order in the file dictates the order of the reads below.
    entry.name.resize(name_length);
    if (!read_exact(input, reinterpret_cast<unsigned char*>(entry.name.data()), name_length)) {
        return make_failure<CentralEntry>("读取 ZIP entry 名称失败");
    }
    // The next header is reached by seeking to the cursor, so these skips serve to prove that the
    // declared bytes exist.
    if (!skip_exact(input, extra_length)) return make_failure<CentralEntry>("读取 ZIP entry extra 失败");
    if (!skip_exact(input, comment_length)) return make_failure<CentralEntry>("读取 ZIP entry comment 失败");
    entry.display_name = displayable_name(entry.name);
    return make_value(std::move(entry));
}

// The entry's path below the destination, in its lexically normal form.
Result<fs::path> resolve_entry_path(const CentralEntry& entry) {
    // The raw name is tested before it is converted, since normalising could fold a ".." part
    // away. A name such as "a/../b" is therefore refused, although its normal form would be just
    // "b".
    if (!is_safe_zip_entry_path(entry.name)) {
        return make_failure<fs::path>("ZIP entry 路径不安全: " + entry.display_name);
    }
    if (!platform::is_valid_utf8(entry.name)) {
        return make_failure<fs::path>("ZIP entry 路径无效: " + entry.display_name);
    }
    std::string slashed = entry.name;
    // Makes a backslash a separator on every platform: "a\b/./c.txt" is normalised to "a/b/c.txt".
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path normal = platform::path_from_utf8(slashed).lexically_normal();
    // The normal form can begin differently from the raw name, so it is tested again. "./C:x"
    // passes the first test because its second character is a slash, but becomes "C:x", which is
    // refused here.
    if (!is_safe_zip_entry_path(generic_text(normal))) {
        return make_failure<fs::path>("ZIP entry 路径不安全: " + entry.display_name);
    }
    return make_value(normal);
}

// Looks at the raw name, so either kind of slash marks a folder. The empty test must come first,
// because back() needs at least one character.
bool is_directory_entry(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Any method may hold a folder's empty data: zip tools that deflate every
// entry store a folder as an empty DEFLATE stream of two bytes.
Result<void> create_entry_directory(const CentralEntry& entry, const fs::path& output_path) {
    // The CRC-32 of no data is 0, so anything else contradicts an empty folder.
    if (entry.uncompressed_size != 0 || entry.crc32 != 0) {
        return make_error("ZIP 目录 entry 长度无效: " + entry.display_name);
    }
    std::error_code ec;
    fs::create_directories(output_path, ec);
    // A folder that already exists sets no error, so repeated folder entries and folders made
    // earlier as parents are accepted.
    if (ec) return make_error("创建 ZIP entry 目录失败: " + ec.message());
    return make_ok();
}

// Checks the local header against the central one; the value is where the data starts.
Result<std::uint64_t> check_local_header(std::ifstream& input, std::uint64_t file_size, const CentralEntry& entry) {
    if (file_size < std::uint64_t{entry.local_header_offset} + zip::kLocalHeaderSize) {
        return make_failure<std::uint64_t>("ZIP local header 越界");
    }
    unsigned char header[zip::kLocalHeaderSize];
    input.seekg(static_cast<std::streamoff>(entry.local_header_offset));
    if (!input || !read_exact(input, header, sizeof header) || read_u32_le(header) != zip::kLocalHeaderSignature) {
        return make_failure<std::uint64_t>("ZIP local header 无效");
    }
    if ((read_u16_le(header + 6) & zip::kFlagEncrypted) != 0 || read_u16_le(header + 8) != entry.method) {
        return make_failure<std::uint64_t>("ZIP local header 与 central directory 不匹配");
    }
    // With the descriptor flag set, the writer may not have known these values when it wrote the
    // local header, so they are compared only without it. In that case check_data_descriptor
    // compares the values behind the data.
    if ((entry.flags & zip::kFlagDataDescriptor) == 0 &&
        (read_u32_le(header + 14) != entry.crc32 || read_u32_le(header + 18) != entry.compressed_size ||
         read_u32_le(header + 22) != entry.uncompressed_size)) {
        return make_failure<std::uint64_t>("ZIP local header 长度或 CRC 不匹配");
    }
    const std::uint16_t name_length = read_u16_le(header + 26);
    const std::uint16_t extra_length = read_u16_le(header + 28);
    // Comparing the lengths first spares a read that could not match.
    if (name_length != entry.name.size()) return make_failure<std::uint64_t>("ZIP local header 名称不匹配");
    std::string local_name(name_length, '\0');
    if (!read_exact(input, reinterpret_cast<unsigned char*>(local_name.data()), name_length) ||
        local_name != entry.name) {
        return make_failure<std::uint64_t>("ZIP local header 名称不匹配");
    }
    // Uses the local extra length, which may differ from the central one. A header at offset 100
    // with 30 fixed bytes, a 5-byte name and a 4-byte extra field puts the data at 139.
    return make_value(std::uint64_t{entry.local_header_offset} + zip::kLocalHeaderSize + name_length + extra_length);
}

// Working memory allocated once per extraction and reused for the entries. Stored entries use only
// the input half.
struct Buffers {
    std::vector<unsigned char> input = std::vector<unsigned char>(zip::kBufferSize);
    std::vector<unsigned char> output = std::vector<unsigned char>(zip::kBufferSize);
};

// Expects the stream at the first data byte and a method that is either stored or deflate:
// anything not stored is inflated. extract_file_entry sees to both.
Result<void> write_entry_data(std::ifstream& input, std::ostream& output, const CentralEntry& entry,
                              std::uint32_t directory_offset, Buffers& buffers) {
    Result<void> written =
        entry.method == zip::kMethodStored
            ? extract_stored_entry(input, output, entry.compressed_size, entry.uncompressed_size, entry.crc32,
                                   entry.display_name, buffers.input)
            : inflate_entry(input, output, entry.compressed_size, entry.uncompressed_size, entry.crc32,
                            entry.display_name, buffers.input, buffers.output);
    // A successful copy or inflation has consumed exactly compressed_size bytes, so the stream now
    // stands at the descriptor and needs no seek.
    if (!written.ok || (entry.flags & zip::kFlagDataDescriptor) == 0) return written;
    return check_data_descriptor(input, directory_offset, entry.crc32, entry.compressed_size,
                                 entry.uncompressed_size, entry.display_name);
}

// The header, range and method checks come before the output is opened, because opening truncates.
// An entry refused by them leaves a file already unpacked to the same path untouched.
Result<void> extract_file_entry(std::ifstream& input, std::uint64_t file_size, const EndRecord& end,
                                const CentralEntry& entry, const fs::path& output_path, ClaimedRanges& claimed,
                                Buffers& buffers) {
    std::error_code ec;
    fs::create_directories(output_path.parent_path(), ec);
    if (ec) return make_error("创建 ZIP entry 父目录失败: " + ec.message());

    const Result<std::uint64_t> data_start = check_local_header(input, file_size, entry);
    if (!data_start.ok) return forward_error<void>(data_start);
    // The first comparison keeps the subtraction in the second from wrapping. With the directory
    // at 1000 and data starting at 900, a compressed size of 100 fits and 101 does not.
    if (data_start.value > end.directory_offset ||
        end.directory_offset - data_start.value < entry.compressed_size) {
        return make_error("ZIP entry 数据越界");
    }
    // The range begins at the local header, so it is not empty even for an entry without data, and
    // two directory entries that point to one header collide.
    if (!claimed.claim(entry.local_header_offset, data_start.value + entry.compressed_size)) {
        return make_error("ZIP entry 数据区与其他 entry 重叠: " + entry.display_name);
    }
    if (entry.method != zip::kMethodStored && entry.method != zip::kMethodDeflate) {
        return make_error("不支持 ZIP 压缩方法: " + std::to_string(entry.method));
    }
    input.seekg(static_cast<std::streamoff>(data_start.value));
    if (!input) return make_error("定位 ZIP entry 数据失败");

    platform::FileStream output(output_path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!output.is_open()) return make_error(platform::with_write_failure("无法创建 ZIP entry", output));
    Result<void> written = write_entry_data(input, output, entry, end.directory_offset, buffers);
    // Buffered bytes may fail to reach the disk only at close, so its result counts too. An
    // earlier error is kept, as it lies closer to the cause.
    if (!output.close() && written.ok) written = make_error(write_failure(output));
    // Removal comes after closing, since some platforms refuse to delete an open file. Its own
    // failure is ignored in favour of the error that led here.
    if (!written.ok) fs::remove(output_path, ec);
    return written;
}

// Real worlds store compressed tables, so an entry that inflates far more
// than this past the floor is a bomb, not a world.
constexpr std::uint64_t kMaxInflateRatio = 1000;
constexpr std::uint64_t kInflateRatioFloor = 64ull * 1024 * 1024;

// Both conditions must hold. For 100000 compressed bytes the limit is 100000000: that size passes
// and one byte more is refused. A declared size of 64 MiB or less passes at any ratio, while a
// larger one with no compressed data is refused. The product is formed in 64 bits and cannot
// overflow.
bool inflates_too_far(const CentralEntry& entry) {
    return entry.uncompressed_size > kInflateRatioFloor &&
           entry.uncompressed_size > kMaxInflateRatio * std::uint64_t{entry.compressed_size};
}

// Reads every central header in order, handing each to `check`, which
// answers an error to stop; the directory must end where the end record says.
template <typename Check>
Result<std::vector<CentralEntry>> read_central_entries(std::ifstream& input, const EndRecord& end, Check&& check) {
    using Entries = std::vector<CentralEntry>;
    // Entries are collected only after `check` has accepted them, and a failure discards the list,
    // so callers get either the complete directory or an error.
    Entries entries;
    std::uint64_t cursor = end.directory_offset;
    const std::uint64_t directory_end = cursor + end.directory_size;
    for (std::uint32_t index = 0; index < end.entry_count; ++index) {
        Result<CentralEntry> entry = read_central_entry(input, cursor, directory_end);
        if (!entry.ok) return forward_error<Entries>(entry);
        if (Result<void> checked = check(entry.value); !checked.ok) return forward_error<Entries>(checked);
        entries.push_back(std::move(entry.value));
    }
    // Catches a directory size larger than the counted headers fill; read_central_entry has
    // already refused headers that run past the end.
    if (cursor != directory_end) return make_failure<Entries>("ZIP central directory 长度不匹配");
    return make_value(std::move(entries));
}

// Reads the whole central directory and refuses, before anything is
// written, entries that inflate too far or do not fit the free space.
Result<std::vector<CentralEntry>> read_central_directory(std::ifstream& input, const EndRecord& end,
                                                         const fs::path& destination) {
    std::error_code error;
    const fs::space_info space = fs::space(destination, error);
    // When the free space cannot be found out, the largest value switches the space check off
    // instead of failing the extraction. The query needs an existing folder, which
    // extract_zip_archive creates beforehand.
    const std::uint64_t available = error ? std::numeric_limits<std::uint64_t>::max() : space.available;
    std::uint64_t declared_total = 0;
    return read_central_entries(input, end, [&](const CentralEntry& entry) {
        // A running sum over the entries so far: with 1000 bytes free and sizes 600 and 500, the
        // second entry brings it to 1100 and is the one named. Entries that share a path are
        // counted each time.
        declared_total += entry.uncompressed_size;
        if (inflates_too_far(entry)) return make_error("ZIP entry 解压比超过 1000 倍: " + entry.display_name);
        if (declared_total > available) {
            return make_error("ZIP 解压所需空间超过临时目录可用空间 (" + std::to_string(available) +
                              " 字节): " + entry.display_name);
        }
        return make_ok();
    });
}

// Where the entry's local record ends: after its header, its data and its data descriptor.
Result<std::uint64_t> local_record_end(std::ifstream& input, std::uint64_t file_size, const EndRecord& end,
                                       const CentralEntry& entry) {
    // For a folder entry this is the first look at its local header, because
    // create_entry_directory works from the central values alone. A repeated folder can thus fail
    // here after it was created.
    const Result<std::uint64_t> data_start = check_local_header(input, file_size, entry);
    if (!data_start.ok) return data_start;
    std::uint64_t record_end = data_start.value + entry.compressed_size;
    if ((entry.flags & zip::kFlagDataDescriptor) != 0) {
        unsigned char first[4];
        // Moving the shared stream is harmless, as the next entry's header is reached by its own
        // seek.
        input.seekg(static_cast<std::streamoff>(record_end));
        if (!input || !read_exact(input, first, sizeof first)) {
            return make_failure<std::uint64_t>("ZIP entry data descriptor 截断: " + entry.display_name);
        }
        // Without its optional signature the descriptor is four bytes shorter.
        record_end += zip::kDataDescriptorSize - (read_u32_le(first) == zip::kDataDescriptorSignature ? 0 : 4);
    }
    if (record_end > end.directory_offset) return make_failure<std::uint64_t>("ZIP entry 数据越界");
    return make_value(record_end);
}

// Where an entry that a later one of the same path replaced lies in the
// archive. No two such records share bytes, so copying them all costs no
// more than the archive's size (a folder entry's data is never unpacked).
Result<zip::EntryBytes> shadowed_entry_bytes(std::ifstream& input, std::uint64_t file_size, const EndRecord& end,
                                             const CentralEntry& entry, std::string path, ClaimedRanges& copied) {
    // `copied` has to be separate from the ranges claimed during extraction. Those already hold
    // the data of unpacked files, so claiming there again would refuse each replaced file.
    const Result<std::uint64_t> record_end = local_record_end(input, file_size, end, entry);
    if (!record_end.ok) return forward_error<zip::EntryBytes>(record_end);
    if (!copied.claim(entry.local_header_offset, record_end.value)) {
        return make_failure<zip::EntryBytes>("ZIP entry 数据区与其他 entry 重叠: " + entry.display_name);
    }
    // The normal form of a folder name keeps its trailing slash, which the listed path leaves out.
    if (path.ends_with('/')) path.pop_back();
    return make_value(zip::EntryBytes{std::move(path), entry.central_offset, entry.central_size,
                                      entry.local_header_offset, record_end.value - entry.local_header_offset});
}

// Follows which entry each unpacked path holds, and lists where each entry
// that a later one of its path replaces lies.
class ShadowedEntries {
public:
    explicit ShadowedEntries(std::vector<zip::EntryBytes>* listed) : listed_(listed) {}

    // To be called once per entry, in archive order and after it was unpacked. For three entries
    // of one path, the second call lists the first entry, the third call lists the second, and the
    // last entry is not listed.
    Result<void> note(std::ifstream& input, std::uint64_t file_size, const EndRecord& end, const CentralEntry& entry,
                      const fs::path& relative) {
        // Without a list to fill, nothing is tracked and no local header is read a second time.
        if (listed_ == nullptr) return make_ok();
        const std::string path = generic_text(relative);
        // Inserts only when the path is new; otherwise `at` leads to the entry that held the path
        // until now.
        const auto [at, fresh] = unpacked_.try_emplace(path, &entry);
        if (fresh) return make_ok();
        Result<zip::EntryBytes> bytes = shadowed_entry_bytes(input, file_size, end, *at->second, path, copied_);
        if (!bytes.ok) return forward_error<void>(bytes);
        listed_->push_back(std::move(bytes.value));
        at->second = &entry;
        return make_ok();
    }

private:
    std::vector<zip::EntryBytes>* listed_;
    // Points into the entry vector of extract_entries, which must neither change nor go away while
    // this object is in use.
    std::map<std::string, const CentralEntry*> unpacked_;
    ClaimedRanges copied_;
};

Result<void> extract_entries(std::ifstream& input, std::uint64_t file_size, const EndRecord& end,
                             const fs::path& destination, std::uint64_t limit, const StageProgress& progress,
                             std::vector<zip::EntryBytes>* shadowed) {
    // The directory is read to its end first, so a malformed or oversized one is refused before
    // any entry is unpacked.
    const Result<std::vector<CentralEntry>> entries = read_central_directory(input, end, destination);
    if (!entries.ok) return forward_error<void>(entries);
    Buffers buffers;
    ClaimedRanges claimed;
    std::uint64_t declared_total = 0;
    std::uint64_t done = 0;
    ShadowedEntries shadowing(shadowed);
    if (progress) progress(0, entries.value.size());
    for (const CentralEntry& entry : entries.value) {
        // Checked entry by entry, unlike the free space. With a limit of 1000 and sizes 600 and
        // 500, the first file is already written when the second is refused.
        declared_total += entry.uncompressed_size;
        if (limit != 0 && declared_total > limit) return make_error("ZIP 解压总量超过 temporary_file_limit_bytes");
        const Result<fs::path> relative = resolve_entry_path(entry);
        if (!relative.ok) return forward_error<void>(relative);
        const fs::path output_path = destination / relative.value;
        // Folder entries claim no byte range and have no data read; only files go through the
        // local header and overlap checks.
        const Result<void> extracted =
            is_directory_entry(entry.name) ? create_entry_directory(entry, output_path)
                                           : extract_file_entry(input, file_size, end, entry, output_path, claimed,
                                                                buffers);
        if (!extracted.ok) return extracted;
        const Result<void> noted = shadowing.note(input, file_size, end, entry, relative.value);
        if (!noted.ok) return noted;
        if (progress) progress(++done, entries.value.size());
    }
    return make_ok();
}

// Inflater state for one entry; released on every path out.
class RawInflater {
public:
    // Negative window bits select raw DEFLATE, without the zlib header and checksum. The inflater
    // therefore verifies no checksum, and InflateProgress keeps the CRC-32 instead.
    RawInflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    // A copy would release the same zlib state a second time.
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

private:
    // Zeroed before inflateInit2 runs, which makes zlib use its default allocators and see no
    // pending input.
    z_stream stream_{};
    bool ready_ = false;
};

// The running state of one inflated entry: what was produced, and where it goes.
struct InflateProgress {
    std::ostream& output;
    const std::string& entry_name;
    std::uint32_t declared_size;
    std::uint64_t total = 0;
    std::uint32_t crc = 0;

    Result<void> emit(const unsigned char* data, std::size_t produced) {
        if (produced == 0) return make_ok();
        // Tested before writing, so the output never grows past the declared size. With 100
        // declared and 90 written, a block of 20 is refused whole.
        if (total + produced > declared_size) return make_error("ZIP entry 解压长度超过声明值: " + entry_name);
        crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(produced)));
        output.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(produced));
        if (!output) return make_error(write_failure(output));
        total += produced;
        return make_ok();
    }
};

}  // namespace

bool read_exact(std::istream& input, unsigned char* buffer, std::size_t n) {
    if (n == 0) return true;
    input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
    // A short read also sets the stream's failure flags, but the count alone decides here. Reading
    // up to the very last byte of the file is a success.
    return static_cast<std::size_t>(input.gcount()) == n;
}

bool is_safe_zip_entry_path(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    // Refuses any name whose second character is a colon, whichever platform this runs on.
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    // The bound is inclusive so that the part after a trailing slash is looked at too. "a/b/"
    // gives "a", "b" and an empty part, after which start is 5 and the loop ends. Only a part
    // equal to ".." is refused; "a..b" passes.
    while (start <= name.size()) {
        std::size_t stop = name.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = name.size();
        if (name.substr(start, stop - start) == "..") return false;
        start = stop + 1;
    }
    return true;
}

Result<void> extract_stored_entry(std::istream& input, std::ostream& output, std::uint32_t compressed_size,
                                  std::uint32_t uncompressed_size, std::uint32_t crc32,
                                  const std::string& entry_name, std::span<unsigned char> input_buffer) {
    if (compressed_size != uncompressed_size) return make_error("ZIP stored entry 长度不匹配");
    std::uint32_t crc = 0;
    std::uint64_t remaining = compressed_size;
    while (remaining > 0) {
        // With a 100-byte buffer, 250 bytes are read as 100, 100 and 50. The buffer must not be
        // empty, since a piece of 0 would never lower `remaining`.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input_buffer.size()));
        if (!read_exact(input, input_buffer.data(), piece)) return make_error("读取 ZIP entry 数据失败");
        // The parameter hides zlib's function of the same name, hence the leading colons.
        crc = static_cast<std::uint32_t>(::crc32(crc, input_buffer.data(), static_cast<uInt>(piece)));
        output.write(reinterpret_cast<const char*>(input_buffer.data()), static_cast<std::streamsize>(piece));
        if (!output) return make_error(write_failure(output));
        remaining -= piece;
    }
    // The sum is known only after the data has been written, so the caller has to discard the
    // output on failure, as extract_file_entry does.
    if (crc != crc32) return make_error("ZIP entry CRC32 不匹配: " + entry_name);
    return make_ok();
}

Result<void> inflate_entry(std::istream& input, std::ostream& output, std::uint32_t compressed_size,
                           std::uint32_t uncompressed_size, std::uint32_t crc32, const std::string& entry_name,
                           std::span<unsigned char> input_buffer, std::span<unsigned char> output_buffer) {
    RawInflater inflater;
    if (!inflater.ready()) return make_error("初始化 raw deflate 解压失败");
    z_stream& stream = inflater.stream();
    InflateProgress progress{output, entry_name, uncompressed_size};
    std::uint64_t remaining = compressed_size;
    bool ended = false;

    // The outer loop feeds compressed pieces and the inner one drains each piece through the
    // output buffer, so memory use does not depend on the entry's size.
    while (remaining > 0 && !ended) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input_buffer.size()));
        if (!read_exact(input, input_buffer.data(), piece)) return make_error("读取 ZIP entry 数据失败");
        remaining -= piece;
        stream.next_in = input_buffer.data();
        stream.avail_in = static_cast<uInt>(piece);
        while (true) {
            const uInt input_before = stream.avail_in;
            stream.next_out = output_buffer.data();
            stream.avail_out = static_cast<uInt>(output_buffer.size());
            const int rc = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = output_buffer.size() - stream.avail_out;
            // Z_BUF_ERROR only says that no progress was possible in this call. It is not fatal to
            // the stream, and the progress test below deals with it.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return make_error("ZIP entry deflate 数据无效: " + entry_name);
            }
            if (Result<void> emitted = progress.emit(output_buffer.data(), produced); !emitted.ok) return emitted;
            if (rc == Z_STREAM_END) {
                // The DEFLATE stream marks its own end, which must fall on the last declared byte.
                // Left-over input, in this piece or still unread, means that the declared
                // compressed size is wrong.
                if (stream.avail_in > 0 || remaining > 0) {
                    return make_error("ZIP entry deflate 压缩长度不匹配: " + entry_name);
                }
                ended = true;
                break;
            }
            // Neither input taken nor output made: another call would do the same, so this keeps
            // the loop from spinning.
            if (input_before == stream.avail_in && produced == 0) {
                return make_error("ZIP entry deflate 数据无进展: " + entry_name);
            }
            if (stream.avail_in == 0) break;
        }
    }
    // All input is in; let the inflater hand out what it still holds.
    while (!ended) {
        stream.next_in = nullptr;
        stream.avail_in = 0;
        stream.next_out = output_buffer.data();
        stream.avail_out = static_cast<uInt>(output_buffer.size());
        // Z_BUF_ERROR may mean here that the output buffer filled up, so the loop goes on as long
        // as bytes come out. A round that yields nothing ends it, and without the end mark the
        // entry counts as truncated. An entry with no compressed bytes at all ends up there too.
        const int rc = inflate(&stream, Z_FINISH);
        const std::size_t produced = output_buffer.size() - stream.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return make_error("ZIP entry deflate 数据无效: " + entry_name);
        }
        if (Result<void> emitted = progress.emit(output_buffer.data(), produced); !emitted.ok) return emitted;
        ended = rc == Z_STREAM_END;
        if (produced == 0) break;
    }
    if (!ended) return make_error("ZIP entry deflate 数据截断: " + entry_name);
    // Catches output that is too short; emit has already refused output that is too long.
    if (progress.total != uncompressed_size) return make_error("ZIP entry 解压长度不匹配: " + entry_name);
    if (progress.crc != crc32) return make_error("ZIP entry CRC32 不匹配: " + entry_name);
    return make_ok();
}

Result<void> check_data_descriptor(std::istream& input, std::uint64_t end_limit, std::uint32_t crc32,
                                   std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                                   const std::string& entry_name) {
    unsigned char first[4];
    unsigned char values[12];
    if (!read_exact(input, first, sizeof first)) return make_error("ZIP entry data descriptor 截断: " + entry_name);
    // The signature is optional: without it the first four bytes are the CRC-32.
    const bool has_signature = read_u32_le(first) == zip::kDataDescriptorSignature;
    if (!has_signature) std::copy(first, first + 4, values);
    // Without a signature the CRC-32 already fills values[0..3] and 8 bytes remain to be read;
    // with one, all 12 are still to come. Either way `values` ends up holding CRC-32, compressed
    // size and uncompressed size in that order.
    const std::size_t value_offset = has_signature ? 0 : 4;
    if (!read_exact(input, values + value_offset, sizeof values - value_offset)) {
        return make_error("ZIP entry data descriptor 截断: " + entry_name);
    }
    // Taken after the last read, so it is where the descriptor ends. Ending exactly at end_limit
    // is allowed.
    const std::streamoff position = input.tellg();
    if (position < 0 || static_cast<std::uint64_t>(position) > end_limit) {
        return make_error("ZIP entry data descriptor 越界: " + entry_name);
    }
    if (read_u32_le(values) != crc32 || read_u32_le(values + 4) != compressed_size ||
        read_u32_le(values + 8) != uncompressed_size) {
        return make_error("ZIP entry data descriptor 不匹配: " + entry_name);
    }
    return make_ok();
}

namespace {

// An archive opened at its end record.
struct OpenedArchive {
    std::uint64_t file_size = 0;
    EndRecord end;
};

// Opens the caller's stream, which stays open for the reads that follow; the result holds only
// offsets and sizes.
Result<OpenedArchive> open_archive(const fs::path& archive_path, std::ifstream& input) {
    input.open(archive_path, std::ios::binary);
    if (!input.is_open()) return make_failure<OpenedArchive>("无法打开 ZIP: " + platform::narrow_path_text(archive_path));
    const Result<std::uint64_t> file_size = query_file_size(input);
    if (!file_size.ok) return forward_error<OpenedArchive>(file_size);
    // Guards the unsigned subtraction in find_end_record.
    if (file_size.value < zip::kEndRecordSize) return make_failure<OpenedArchive>("ZIP 文件过短");
    Result<EndRecord> end = find_end_record(input, file_size.value);
    if (!end.ok) return forward_error<OpenedArchive>(end);
    return make_value(OpenedArchive{file_size.value, end.value});
}

}  // namespace

Result<void> extract_zip_archive(const fs::path& archive_path, const fs::path& destination,
                                 std::uint64_t temporary_file_limit_bytes, const StageProgress& progress,
                                 std::vector<zip::EntryBytes>* shadowed) {
    std::ifstream input;
    // Opened before the destination is created, so a file that is no readable ZIP leaves no new
    // folder behind.
    const Result<OpenedArchive> archive = open_archive(archive_path, input);
    if (!archive.ok) return forward_error<void>(archive);

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return make_error("创建 ZIP 解压目录失败: " + ec.message());
    return extract_entries(input, archive.value.file_size, archive.value.end, destination, temporary_file_limit_bytes,
                           progress, shadowed);
}

Result<std::map<std::string, std::uint32_t>> list_zip_entry_sizes(const fs::path& archive_path) {
    using Sizes = std::map<std::string, std::uint32_t>;
    std::ifstream input;
    const Result<OpenedArchive> archive = open_archive(archive_path, input);
    if (!archive.ok) return forward_error<Sizes>(archive);
    Sizes sizes;
    const Result<std::vector<CentralEntry>> entries =
        read_central_entries(input, archive.value.end, [&sizes](const CentralEntry& entry) {
            // For a repeated name the later size replaces the earlier one, just as the later entry
            // stays on disk after extraction. Keys are the raw names, neither normalised nor
            // tested as paths, so "a/b" and "a\b" remain two keys.
            sizes.insert_or_assign(entry.name, entry.uncompressed_size);
            return make_ok();
        });
    if (!entries.ok) return forward_error<Sizes>(entries);
    return make_value(std::move(sizes));
}

}  // namespace korvel
