/*
 * Decodes block data from its source and rewrites it as canonical varints in a temporary file,
 * building a row index of byte offsets along the way. write_fallback_spool creates the file,
 * checks the dimensions and passes spool_deferred_block_data to the structure as the consumer of
 * the data. The structure is switched over to the file as the last step, after it has closed
 * without error; a failure before that removes the file.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_spool_file.hpp"
#include "formats/schem/schem_world_stream.hpp"
#include "platform/files.hpp"

namespace korvel {
namespace {

constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 20;

// Collects canonical varints and hands them to the file a megabyte at a time.
class VarintOutput {
public:
    // The 5 spare bytes fit the longest varint of a 32-bit value, added when the buffer is one
    // byte short of a flush, so the buffer need not reallocate.
    explicit VarintOutput(std::ostream& out) : out_(out) { buffer_.reserve(kOutputBufferBytes + 5); }

    // Returns the byte length of the value's canonical form.
    std::uint64_t put(std::uint32_t value) {
        const std::size_t before = buffer_.size();
        while (value >= 0x80) {
            // The cast keeps the low eight bits: 300 writes AC, then 300 >> 7 = 2 writes 02, a
            // length of 2.
            buffer_.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        buffer_.push_back(static_cast<char>(value));
        const std::uint64_t length = buffer_.size() - before;
        if (buffer_.size() >= kOutputBufferBytes) flush();
        return length;
    }

    // Write errors show in the stream's state alone, so the caller checks it, and has to flush
    // once more after the last value.
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

private:
    std::ostream& out_;
    std::vector<char> buffer_;
};

}  // namespace

Result<void> SchemWorldStream::spool_deferred_block_data(schem::LimitedEncodedReader& reader, std::ostream& out,
                                                         std::uint64_t& written, schem::RowIndex& index) {
    const auto width = static_cast<std::uint64_t>(structure_.base_size.x);
    const std::uint64_t limit = callbacks_.limits.temporary_file_limit_bytes;
    VarintOutput output(out);
    std::uint64_t entry = 0;
    bool over_limit = false;
    const auto spool_value = [&](std::uint32_t v) {
        // read_values cannot be stopped from here, so the rest of a piece is decoded and dropped.
        if (over_limit) return;
        // Noted before `written` grows, so the index gets the offset where the value starts. With
        // width 16, entry 35 is row 2, x 3.
        index.note_entry(entry / width, entry % width, written);
        written += output.put(v);
        ++entry;
        // A limit of 0 means none, and a spool of exactly the limit passes.
        over_limit = limit != 0 && written > limit;
    };
    // In pieces, so a spool over the limit stops soon after crossing it.
    constexpr std::uint64_t kPiece = 65'536;
    for (std::uint64_t done = 0; done < structure_.volume;) {
        const std::uint64_t piece = std::min(kPiece, structure_.volume - done);
        if (!reader.read_values(piece, structure_.palette_max_index, spool_value)) {
            return make_error("Schem BlockData varint 读取失败或 palette 索引越界");
        }
        if (over_limit) return make_error("Schem 临时 BlockData spool 超过 temporary_file_limit_bytes");
        done += piece;
    }
    std::uint8_t extra = 0;
    if (reader.read_byte(extra)) return make_error("Schem BlockData 方块数超过 size");
    output.flush();
    if (!out) return make_error("写入 Schem BlockData fallback 失败");
    return make_ok();
}

Result<void> SchemWorldStream::write_fallback_spool() {
    const std::filesystem::path folder = platform::temp_directory_or_system(callbacks_.limits.temporary_directory);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return make_error("无法创建 Schem 临时 spool 目录: " + ec.message());
    Result<platform::CreatedEntry> created = create_schem_spool_file(folder);
    std::ofstream out;
    if (created.ok) out.open(created.value.path, std::ios::binary | std::ios::trunc);
    if (!created.ok || !out.is_open()) {
        if (created.ok) platform::remove_quietly(created.value.path);
        return make_error("无法创建 Schem BlockData fallback 文件");
    }
    const std::filesystem::path path = created.value.path;
    const Size& size = structure_.base_size;
    const auto fail = [&](Result<void> failure) {
        out.close();
        platform::remove_quietly(path);
        return failure;
    };
    // Sizes below 1 are refused first: a negative one would turn huge as unsigned, and a zero
    // would be a divisor in the next check.
    if (size.x < 1 || size.y < 1 || size.z < 1) return fail(make_error("Schem spool 尺寸乘积溢出"));
    const auto w = static_cast<std::uint64_t>(size.x);
    const auto h = static_cast<std::uint64_t>(size.y);
    const auto l = static_cast<std::uint64_t>(size.z);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Testing by division keeps h * l and w * h * l from wrapping before they are used.
    if (h > kMax / l || w > kMax / (h * l) || w * h * l != structure_.volume) {
        return fail(make_error("Schem spool 尺寸乘积溢出"));
    }
    schem::RowIndex index;
    if (!index.size_for(w, h * l)) return fail(make_error("Schem spool 行索引大小溢出"));
    std::uint64_t written = 0;
    Result<void> spooled = structure_.consume_deferred_block_data(
        structure_.source_path, structure_.id_, structure_.block_data_bytes,
        [&](schem::LimitedEncodedReader& reader) { return spool_deferred_block_data(reader, out, written, index); });
    if (!spooled.ok) return fail(std::move(spooled));
    out.close();
    // Closing writes out what the stream still buffers, so a full disk may show up just here.
    if (out.fail()) return fail(make_error("写入 Schem BlockData fallback 失败"));
    // The spool is the structure's own block-data state; placing a structure
    // is const towards its callers, but this one switch of state is the
    // point of the fallback, and the object is never const itself.
    auto& owner = const_cast<SchemStructure&>(structure_);
    // The canonical length, which is smaller than the source's when that held padded varints: 80
    // 00 becomes 00.
    owner.block_data_bytes = written;
    owner.spool_path = path;
    owner.spool_lock = std::move(created.value.lock);
    owner.row_index = std::move(index);
    owner.block_data_deferred = false;
    return make_ok();
}

}  // namespace korvel
