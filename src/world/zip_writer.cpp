#include "world/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "world/zip_records.hpp"

namespace fs = std::filesystem;

namespace korvel {

namespace {

using zip::append_u16_le;
using zip::append_u32_le;

struct PackedFile {
    fs::path path;
    fs::path relative;
};

struct WrittenEntry {
    std::string name;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
};

// The archive being written, with the position of the next byte.
// The archive file being written. The system's error of the first failed
// write is kept, so a full disk is reported as such.
class ArchiveOutput {
public:
    explicit ArchiveOutput(const fs::path& path) : stream_(path, std::ios::binary | std::ios::trunc) {}
    bool is_open() const { return stream_.is_open(); }
    bool failed() const { return stream_.fail(); }
    std::uint64_t position() const { return position_; }
    std::string failure_text() const { return std::strerror(error_ != 0 ? error_ : EIO); }

    void write(const void* data, std::size_t size) {
        errno = 0;
        stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        note_failure();
        position_ += size;
    }
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    bool close() {
        errno = 0;
        stream_.close();
        note_failure();
        return !stream_.fail();
    }

private:
    void note_failure() {
        if (stream_.fail() && error_ == 0) error_ = errno;
    }

    std::ofstream stream_;
    std::uint64_t position_ = 0;
    int error_ = 0;
};

// Deflater state for one entry; released on every path out.
class RawDeflater {
public:
    RawDeflater() {
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~RawDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;
    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

struct Buffers {
    std::vector<unsigned char> input = std::vector<unsigned char>(zip::kBufferSize);
    std::vector<unsigned char> output = std::vector<unsigned char>(zip::kBufferSize);
};

std::string path_text(const fs::path& path) { return platform::narrow_path_text(path); }

// Collects the regular files below the folder (following file links, not
// folder links). Only the first 65,536 paths are kept: more fail anyway, and
// the sizes of the rest still count against the limit.
Result<std::vector<PackedFile>> collect_files(const fs::path& root, std::uint64_t limit) {
    std::vector<PackedFile> files;
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::uint64_t size = entry.file_size();
        if (size > std::numeric_limits<std::uint64_t>::max() - total) {
            return make_failure<std::vector<PackedFile>>("待打包世界总大小溢出");
        }
        total += size;
        if (limit != 0 && total > limit) {
            return make_failure<std::vector<PackedFile>>("待打包世界超过 temporary_file_limit_bytes");
        }
        if (++count <= zip::kMaxEntries + 1) files.push_back({entry.path(), entry.path().lexically_relative(root)});
    }
    return make_value(std::move(files));
}

// Entry names are UTF-8 paths relative to the folder, separated by slashes.
Result<std::string> entry_name_of(const PackedFile& file) {
    const std::u8string text = file.relative.generic_u8string();
    std::string name(text.begin(), text.end());
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() > 0xFFFF) return make_failure<std::string>("ZIP entry 名称过长");
    // The archive marks its names as UTF-8; a name that is not could not be unpacked again.
    if (!platform::is_valid_utf8(name)) {
        return make_failure<std::string>("ZIP entry 名称不是有效 UTF-8: " + path_text(file.path));
    }
    return make_value(std::move(name));
}

std::string local_header(const std::string& name) {
    std::string header;
    append_u32_le(header, zip::kLocalHeaderSignature);
    append_u16_le(header, zip::kVersionDeflate);
    append_u16_le(header, zip::kFlagDataDescriptor | zip::kFlagUtf8Name);
    append_u16_le(header, zip::kMethodDeflate);
    append_u16_le(header, 0);  // time
    append_u16_le(header, 0);  // date
    append_u32_le(header, 0);  // CRC-32, in the data descriptor
    append_u32_le(header, 0);  // compressed size, likewise
    append_u32_le(header, 0);  // uncompressed size, likewise
    append_u16_le(header, static_cast<std::uint16_t>(name.size()));
    append_u16_le(header, 0);  // extra field
    header += name;
    return header;
}

std::string data_descriptor(const WrittenEntry& entry) {
    std::string descriptor;
    append_u32_le(descriptor, zip::kDataDescriptorSignature);
    append_u32_le(descriptor, entry.crc32);
    append_u32_le(descriptor, entry.compressed_size);
    append_u32_le(descriptor, entry.uncompressed_size);
    return descriptor;
}

std::string central_header(const WrittenEntry& entry) {
    std::string header;
    append_u32_le(header, zip::kCentralHeaderSignature);
    append_u16_le(header, zip::kVersionDeflate);  // made by
    append_u16_le(header, zip::kVersionDeflate);  // needed to extract
    append_u16_le(header, zip::kFlagDataDescriptor | zip::kFlagUtf8Name);
    append_u16_le(header, zip::kMethodDeflate);
    append_u16_le(header, 0);  // time
    append_u16_le(header, 0);  // date
    append_u32_le(header, entry.crc32);
    append_u32_le(header, entry.compressed_size);
    append_u32_le(header, entry.uncompressed_size);
    append_u16_le(header, static_cast<std::uint16_t>(entry.name.size()));
    append_u16_le(header, 0);  // extra field
    append_u16_le(header, 0);  // comment
    append_u16_le(header, 0);  // disk number start
    append_u16_le(header, 0);  // internal attributes
    append_u32_le(header, 0);  // external attributes
    append_u32_le(header, entry.local_header_offset);
    header += entry.name;
    return header;
}

std::string end_record(std::size_t entry_count, std::uint32_t directory_size, std::uint32_t directory_offset) {
    std::string record;
    append_u32_le(record, zip::kEndRecordSignature);
    append_u16_le(record, 0);  // this disk
    append_u16_le(record, 0);  // disk of the central directory
    append_u16_le(record, static_cast<std::uint16_t>(entry_count));
    append_u16_le(record, static_cast<std::uint16_t>(entry_count));
    append_u32_le(record, directory_size);
    append_u32_le(record, directory_offset);
    append_u16_le(record, 0);  // comment
    return record;
}

// Hands everything the deflater produces for the current input (or, when
// finishing, everything it still holds) to the archive.
int drain_deflater(z_stream& stream, int flush, ArchiveOutput& output, std::vector<unsigned char>& buffer) {
    int rc = Z_OK;
    do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&stream, flush);
        if (rc != Z_OK && rc != Z_STREAM_END) return rc;
        output.write(buffer.data(), buffer.size() - stream.avail_out);
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : stream.avail_out == 0);
    return rc;
}

// Deflates the file into the archive. The sizes and CRC-32 declared are those
// of the bytes actually read; a file whose size changed since it was measured fails.
Result<void> deflate_file(const fs::path& path, std::uint64_t expected_size, ArchiveOutput& output,
                          Buffers& buffers, WrittenEntry& entry) {
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open()) return make_error("无法读取待打包文件: " + path_text(path));
    RawDeflater deflater;
    if (!deflater.ready()) return make_error("初始化 ZIP deflate 失败");
    z_stream& stream = deflater.stream();

    const std::string size_changed = "待打包文件在打包时大小改变: " + path_text(path);
    std::uint64_t read_total = 0;
    std::uint32_t crc = 0;
    while (input) {
        input.read(reinterpret_cast<char*>(buffers.input.data()), static_cast<std::streamsize>(buffers.input.size()));
        const auto piece = static_cast<std::size_t>(input.gcount());
        if (piece == 0) break;
        read_total += piece;
        if (read_total > expected_size) return make_error(size_changed);
        crc = static_cast<std::uint32_t>(::crc32(crc, buffers.input.data(), static_cast<uInt>(piece)));
        stream.next_in = buffers.input.data();
        stream.avail_in = static_cast<uInt>(piece);
        if (drain_deflater(stream, Z_NO_FLUSH, output, buffers.output) != Z_OK) {
            return make_error("压缩 ZIP entry 失败: " + path_text(path));
        }
    }
    if (input.bad()) return make_error("读取待打包文件失败: " + path_text(path));
    if (read_total != expected_size) return make_error(size_changed);
    if (drain_deflater(stream, Z_FINISH, output, buffers.output) != Z_STREAM_END) {
        return make_error("结束 ZIP entry 压缩失败: " + path_text(path));
    }
    if (output.failed()) return make_error("写入 ZIP 失败: " + output.failure_text());
    if (stream.total_out > zip::kMax32) return make_error("ZIP entry 压缩结果过大: " + path_text(path));
    entry.crc32 = crc;
    entry.compressed_size = static_cast<std::uint32_t>(stream.total_out);
    entry.uncompressed_size = static_cast<std::uint32_t>(read_total);
    return make_ok();
}

Result<WrittenEntry> write_entry(const PackedFile& file, ArchiveOutput& output, Buffers& buffers,
                                 std::uint64_t limit) {
    const std::uint64_t size = fs::file_size(file.path);
    if (size > zip::kMax32) return make_failure<WrittenEntry>("ZIP entry 超过 4 GiB: " + path_text(file.path));
    Result<std::string> name = entry_name_of(file);
    if (!name.ok) return forward_error<WrittenEntry>(name);
    if (output.position() > zip::kMax32) return make_failure<WrittenEntry>("ZIP 超出 4 GiB，需 ZIP64");

    WrittenEntry entry;
    entry.name = std::move(name.value);
    entry.local_header_offset = static_cast<std::uint32_t>(output.position());
    output.write(local_header(entry.name));
    const Result<void> deflated = deflate_file(file.path, size, output, buffers, entry);
    if (!deflated.ok) return forward_error<WrittenEntry>(deflated);
    output.write(data_descriptor(entry));
    if (output.failed()) return make_failure<WrittenEntry>("写入 ZIP 失败: " + output.failure_text());
    if (limit != 0 && output.position() > limit) {
        return make_failure<WrittenEntry>("临时 .mcworld 超过 temporary_file_limit_bytes");
    }
    return make_value(std::move(entry));
}

Result<void> write_central_directory(const std::vector<WrittenEntry>& entries, ArchiveOutput& output) {
    const std::uint64_t directory_offset = output.position();
    if (directory_offset > zip::kMax32) return make_error("ZIP central directory 偏移需要 ZIP64");
    for (const WrittenEntry& entry : entries) output.write(central_header(entry));
    const std::uint64_t directory_end = output.position();
    if (directory_end > zip::kMax32) return make_error("ZIP 需要 ZIP64");
    output.write(end_record(entries.size(), static_cast<std::uint32_t>(directory_end - directory_offset),
                            static_cast<std::uint32_t>(directory_offset)));
    return make_ok();
}

Result<void> write_archive(const std::vector<PackedFile>& files, const fs::path& archive_path,
                           std::uint64_t limit, const StageProgress& progress) {
    ArchiveOutput output(archive_path);
    if (!output.is_open()) return make_error("无法创建 ZIP: " + path_text(archive_path));
    Buffers buffers;
    std::vector<WrittenEntry> entries;
    entries.reserve(files.size());
    if (progress) progress(0, files.size());
    for (const PackedFile& file : files) {
        Result<WrittenEntry> entry = write_entry(file, output, buffers, limit);
        if (!entry.ok) return forward_error<void>(entry);
        entries.push_back(std::move(entry.value));
        if (progress) progress(entries.size(), files.size());
    }
    if (Result<void> directory = write_central_directory(entries, output); !directory.ok) return directory;
    if (output.failed() || !output.close()) return make_error("完成 ZIP 写入失败: " + output.failure_text());
    if (limit != 0 && output.position() > limit) return make_error("临时 .mcworld 超过 temporary_file_limit_bytes");
    return make_ok();
}

Result<void> pack_folder(const fs::path& folder, const fs::path& archive_path, std::uint64_t limit,
                        const StageProgress& progress) {
    // Names come from the walk below the canonical folder, so a linked file is
    // named where it lies in the folder, not where its link points.
    const fs::path root = fs::weakly_canonical(folder);
    Result<std::vector<PackedFile>> files = collect_files(root, limit);
    if (!files.ok) return forward_error<void>(files);
    std::sort(files.value.begin(), files.value.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.relative.compare(b.relative) < 0; });
    if (files.value.size() > zip::kMaxEntries) return make_error("ZIP 文件数量超过 65535");
    return write_archive(files.value, archive_path, limit, progress);
}

}  // namespace

Result<void> pack_world_archive(const fs::path& folder, const fs::path& archive_path,
                                std::uint64_t temporary_file_limit_bytes, const StageProgress& progress) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return make_error("待打包路径不是目录: " + path_text(folder));
    // A file vanishing or a folder turning unreadable mid-walk ends the packing
    // with the file system's own text, like every other failure here.
    try {
        return pack_folder(folder, archive_path, temporary_file_limit_bytes, progress);
    } catch (const fs::filesystem_error& error) {
        return make_error(error.what());
    }
}

}  // namespace korvel
