#pragma once
// DEFLATE blocks decoded from any bit offset, for the parallel inflater.
// The output buffer already holds the history before the start: real bytes
// when it is known, or, with 16-bit symbols, 32 KiB of markers naming the
// positions of an unknown history; copies out of it carry the markers on, to
// be replaced once the history is known. The decoder refuses everything zlib
// refuses (and some codes zlib would take), so what it decodes zlib decodes alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

namespace zlib::deflate_blocks {

inline constexpr std::size_t kWindowBytes = 32768;
// A 16-bit symbol at or above this is the marker of history position (symbol - kFirstMarker).
inline constexpr std::uint16_t kFirstMarker = 256;

// A growable array of symbols whose new room is left uninitialised.
template <class Symbol>
class symbol_buffer {
public:
    Symbol* data() noexcept { return data_.get(); }
    const Symbol* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t room() const noexcept { return capacity_ - size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    void set_size(std::size_t size) noexcept { size_ = size; }
    void reserve_more(std::size_t more) {
        if (capacity_ - size_ >= more) return;
        std::size_t capacity = capacity_ < 65536 ? 65536 : capacity_ * 2;
        while (capacity - size_ < more) capacity *= 2;
        auto grown = std::make_unique_for_overwrite<Symbol[]>(capacity);
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(Symbol));
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    void append(const Symbol* from, std::size_t count) {
        reserve_more(count);
        if (count != 0) std::memcpy(data_.get() + size_, from, count * sizeof(Symbol));
        size_ += count;
    }
    void clear() noexcept { size_ = 0; }

private:
    std::unique_ptr<Symbol[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Fills out with the 32 KiB of markers that stand for an unknown history.
void put_unknown_history(symbol_buffer<std::uint16_t>& out);

enum class decode_status {
    ok,            // stopped at a block boundary at or after the stop offset
    finished,      // the final block ended
    bad_data,      // something zlib refuses, or a copy from before the history
    out_of_input,  // the input ended inside a block
    output_full,   // a block took the output beyond its limit
};

struct decode_result {
    decode_status status;
    // Bit offset after the last whole block decoded.
    std::uint64_t end_bit;
};

// Decodes whole blocks from start_bit on until a block ends at or after
// stop_bit (none when start_bit is already there) or the final block ends.
// Output goes after what out holds, which is the history; output_full once
// it holds more than max_output symbols (checked at block ends and whenever
// the buffer grows).
decode_result decode_blocks(std::span<const std::uint8_t> in, std::uint64_t start_bit, std::uint64_t stop_bit,
                            symbol_buffer<std::uint8_t>& out, std::size_t max_output);
decode_result decode_blocks(std::span<const std::uint8_t> in, std::uint64_t start_bit, std::uint64_t stop_bit,
                            symbol_buffer<std::uint16_t>& out, std::size_t max_output);

// The first bit offset in [from_bit, to_bit) where a non-final block with a
// valid dynamic Huffman header starts, judged strictly (complete codes only).
std::optional<std::uint64_t> find_dynamic_block(std::span<const std::uint8_t> in, std::uint64_t from_bit,
                                                std::uint64_t to_bit);

}  // namespace zlib::deflate_blocks
