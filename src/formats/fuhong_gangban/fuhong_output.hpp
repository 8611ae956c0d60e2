#pragma once
// Where the FuHong writer's text goes: a V4 file as it is, or a V5 file
// enciphered rune by rune and deflated as the text is produced. Both write
// beside the target and replace it only once the last byte is on disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

#include "platform/files.hpp"
#include "platform/result.hpp"

namespace korvel {

// Enciphers UTF-8 text piece by piece; the rune index runs on across pieces,
// which must each hold whole UTF-8 sequences. Throws std::runtime_error.
class FuHongV5Encipherer {
public:
    // A rune grows by at most one byte, so a piece never takes more than twice its size.
    static constexpr std::size_t kMaxGrowth = 2;
    // Writes the enciphered piece to out (room for kMaxGrowth * text.size() bytes); returns its size.
    std::size_t encipher(std::string_view text, char* out);

private:
    // The rune index modulo the key length and modulo 3, counted on instead of divided.
    std::size_t key_position_ = 0;
    std::uint32_t shift_ = 0;
};

// The whole text enciphered at once.
std::string encipher_fuhong_v5(std::string_view text);

class FuHongTextSink {
public:
    virtual ~FuHongTextSink() = default;
    // Throws on a failure of the cipher or the compressor. A long text goes
    // on in pieces, each cut before a character starts, so the buffer and
    // the cipher's output stay a few pieces long whatever the text's length.
    void write(std::string_view text) {
        while (text.size() > kFlushBytes) {
            const std::size_t cut = piece_end(text);
            buffer(text.substr(0, cut));
            text.remove_prefix(cut);
        }
        buffer(text);
    }
    // Writes what is pending and replaces the target; the failure texts are the format's.
    virtual Result<void> finish() = 0;

protected:
    static constexpr std::size_t kFlushBytes = 1 << 16;
    virtual void consume(std::string_view text) = 0;
    void flush_buffer() {
        consume(buffer_);
        buffer_.clear();
    }

private:
    void buffer(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushBytes) flush_buffer();
    }
    // Where the first piece of a long text ends: at most kFlushBytes in and
    // never before a UTF-8 continuation byte, unless the text holds nothing else.
    static std::size_t piece_end(std::string_view text) {
        constexpr std::uint8_t kContinuationMask = 0xC0;
        constexpr std::uint8_t kContinuation = 0x80;
        std::size_t cut = kFlushBytes;
        while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & kContinuationMask) == kContinuation) --cut;
        return cut == 0 ? kFlushBytes : cut;
    }

    std::string buffer_;
};

class FuHongV4FileSink final : public FuHongTextSink {
public:
    explicit FuHongV4FileSink(const std::filesystem::path& output) : file_(output) {}
    // "无法创建 FuHongV4: " + path when the file cannot be created.
    Result<void> open_check() const;
    Result<void> finish() override;

protected:
    void consume(std::string_view text) override;

private:
    platform::AtomicOutputFile file_;
};

class FuHongV5FileSink final : public FuHongTextSink {
public:
    explicit FuHongV5FileSink(const std::filesystem::path& output);
    ~FuHongV5FileSink() override;
    FuHongV5FileSink(const FuHongV5FileSink&) = delete;
    FuHongV5FileSink& operator=(const FuHongV5FileSink&) = delete;
    // "无法创建 FuHongV5: " + path or "初始化 FuHongV5 zlib 失败".
    Result<void> open_check() const;
    Result<void> finish() override;

protected:
    void consume(std::string_view text) override;

private:
    void deflate_text(std::string_view text, int flush);

    platform::AtomicOutputFile file_;
    z_stream zlib_{};
    bool zlib_ready_ = false;
    // A deflate failure stops the output; finish() reports it.
    bool deflate_failed_ = false;
    FuHongV5Encipherer encipherer_;
    std::string enciphered_;
    std::string compressed_;
};

}  // namespace korvel
