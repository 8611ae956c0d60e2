/*
 * Carries the writer's text to disk, unchanged for V4, enciphered and deflated for V5. The base
 * class gathers text and hands it to consume(); the V5 sink enciphers it into one reused buffer
 * and deflates that through another. The cipher position and the zlib stream run on from piece to
 * piece, so the order of the pieces matters. Check open_check() before writing, and end with
 * finish(), which flushes the rest and commits the file.
 */
#include "formats/fuhong_gangban/fuhong_output.hpp"

#include <limits>
#include <stdexcept>

#include "formats/fuhong_gangban/fuhong_rune_cipher.hpp"

namespace korvel {
namespace {

constexpr std::size_t kDeflateOutputBytes = 65536;

}  // namespace

std::size_t FuHongV5Encipherer::encipher(std::string_view text, char* out) {
    char* const start = out;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[position]);
        const std::size_t length = utf8_sequence_length(lead);
        if (length == 0) throw std::runtime_error("FuHongV5 输入包含无效 UTF-8");
        if (text.size() - position < length) throw std::runtime_error("FuHongV5 输入 UTF-8 截断");
        std::uint32_t rune = utf8_lead_bits(lead, length);
        // Each continuation byte appends six bits: C3 A9 starts with 3 and gives 3 * 64 + 41 =
        // 233.
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<std::uint8_t>(text[position + i]);
            if ((next & 0xC0) != 0x80) throw std::runtime_error("FuHongV5 输入包含无效 UTF-8");
            rune = (rune << 6) | (next & 0x3F);
        }
        // Runes 0, 1, 2 and 3 of a text are shifted by 0, 1, 2 and 0. The result need not be a
        // valid code point, so it is tested before it is written.
        const std::uint32_t enciphered = (rune ^ kFuHongV5RuneKey[key_position_]) + shift_;
        if (!is_unicode_scalar(enciphered)) throw std::runtime_error("FuHongV5 加密 rune 越界");
        out += write_utf8(enciphered, out);
        position += length;
        // Both counters step once per rune, not per byte, and wrap separately.
        key_position_ = key_position_ + 1 == kFuHongV5RuneKey.size() ? 0 : key_position_ + 1;
        shift_ = shift_ == 2 ? 0 : shift_ + 1;
    }
    return static_cast<std::size_t>(out - start);
}

std::string encipher_fuhong_v5(std::string_view text) {
    // encipher writes through a raw pointer, so the worst case is allocated first and then cut to
    // the size used.
    std::string out(FuHongV5Encipherer::kMaxGrowth * text.size(), '\0');
    out.resize(FuHongV5Encipherer().encipher(text, out.data()));
    return out;
}

Result<void> FuHongV4FileSink::open_check() const {
    if (file_.is_open()) return make_ok();
    return make_error("无法创建 FuHongV4: " + file_.failure());
}

void FuHongV4FileSink::consume(std::string_view text) {
    file_.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
}

Result<void> FuHongV4FileSink::finish() {
    // The base class may still hold text below its flush size, which has to go out before the
    // commit.
    flush_buffer();
    Result<void> committed = file_.commit();
    if (!committed.ok) return make_error("写入 FuHongV4 失败: " + committed.error);
    return make_ok();
}

FuHongV5FileSink::FuHongV5FileSink(const std::filesystem::path& output)
    : file_(output), compressed_(kDeflateOutputBytes, '\0') {
    // The flag lets the destructor end just a stream that was begun. The zeroed z_stream has null
    // allocator fields, which makes zlib use its own allocator.
    zlib_ready_ = file_.is_open() && deflateInit(&zlib_, Z_DEFAULT_COMPRESSION) == Z_OK;
}

FuHongV5FileSink::~FuHongV5FileSink() {
    if (zlib_ready_) deflateEnd(&zlib_);
}

Result<void> FuHongV5FileSink::open_check() const {
    if (!file_.is_open()) return make_error("无法创建 FuHongV5: " + file_.failure());
    if (!zlib_ready_) return make_error("初始化 FuHongV5 zlib 失败");
    return make_ok();
}

void FuHongV5FileSink::consume(std::string_view text) {
    if (deflate_failed_) return;
    // The buffer grows but does not shrink, so later pieces reuse it.
    if (enciphered_.size() < FuHongV5Encipherer::kMaxGrowth * text.size()) {
        enciphered_.resize(FuHongV5Encipherer::kMaxGrowth * text.size());
    }
    deflate_text(std::string_view(enciphered_.data(), encipherer_.encipher(text, enciphered_.data())), Z_NO_FLUSH);
}

// Feeds the text to deflate and drains its output. A full output buffer may mean that more is
// pending, so the loop goes round again even with the input used up. finish() passes an empty
// text, so Z_FINISH applies from the first round and the loop runs to Z_STREAM_END.
void FuHongV5FileSink::deflate_text(std::string_view text, int flush) {
    std::size_t handed = 0;
    int status = Z_OK;
    do {
        if (zlib_.avail_in == 0 && handed < text.size()) {
            // avail_in is a uInt, so a text too long for it is handed over in pieces.
            const std::size_t piece = std::min<std::size_t>(text.size() - handed, std::numeric_limits<uInt>::max());
            zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + handed));
            zlib_.avail_in = static_cast<uInt>(piece);
            handed += piece;
        }
        const int mode = handed == text.size() && zlib_.avail_in == 0 ? flush : Z_NO_FLUSH;
        zlib_.next_out = reinterpret_cast<Bytef*>(compressed_.data());
        zlib_.avail_out = static_cast<uInt>(compressed_.size());
        status = deflate(&zlib_, mode);
        // Z_BUF_ERROR means that no progress was possible, as with an empty piece, and is not
        // fatal.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflate_failed_ = true;
            return;
        }
        file_.stream().write(compressed_.data(),
                             static_cast<std::streamsize>(compressed_.size() - zlib_.avail_out));
        if (mode == Z_NO_FLUSH && zlib_.avail_in == 0 && handed == text.size() && zlib_.avail_out != 0) break;
    } while (status != Z_STREAM_END);
}

Result<void> FuHongV5FileSink::finish() {
    // Pending text must be deflated before Z_FINISH closes the stream. After a compressor failure
    // the function returns without reaching commit().
    flush_buffer();
    if (!deflate_failed_) deflate_text({}, Z_FINISH);
    if (deflate_failed_) return make_error("FuHongV5 zlib 压缩失败");
    Result<void> committed = file_.commit();
    if (!committed.ok) return make_error("写入 FuHongV5 失败: " + committed.error);
    return make_ok();
}

}  // namespace korvel
