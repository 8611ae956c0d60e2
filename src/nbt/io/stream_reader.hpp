#pragma once
// Reads NBT from a byte stream in either byte order.
//
// Untrusted input: counts are never trusted for an allocation. Arrays grow in
// bounded pieces while their bytes actually arrive, lists reserve at most a small
// number of elements up front, and nesting is bounded by max_depth. Every failure
// is an io::input_error (or a decompressor's zlib::zlib_error) and leaves the
// stream in a failed state.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nbt/endian_str.hpp"
#include "nbt/tag.hpp"

namespace nbt {

class tag_compound;

namespace io {

class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class stream_reader {
public:
    // Payloads nested deeper than this (each list and compound payload counts one level) fail.
    static constexpr int max_depth = 1024;

    explicit stream_reader(std::istream& is, endian::endian e = endian::big) noexcept : is_(is), endian_(e) {}

    std::istream& get_istr() const noexcept { return is_; }
    endian::endian get_endian() const noexcept { return endian_; }

    // One named tag that must be a compound ("Tag is not a compound" otherwise).
    std::pair<std::string, std::unique_ptr<tag_compound>> read_compound();
    // One named tag of any type except End.
    std::pair<std::string, std::unique_ptr<tag>> read_tag();
    // The payload of a tag of the given type, counting one nesting level.
    std::unique_ptr<tag> read_payload(tag_type type);
    // A type byte: "Error reading tag type" on a short read, "Invalid tag type: N" otherwise invalid.
    tag_type read_type(bool allow_end = false);
    // A u16 length and that many bytes, passed through unconverted ("Error reading string").
    std::string read_string();

    // A number in the reader's byte order; a short read shows in the stream state only.
    template <class T>
    void read_num(T& x) {
        endian::read(is_, x, endian_);
    }

    // count numbers into out (replacing its content), growing it piece by piece as the
    // bytes arrive so that a false count cannot force a large allocation. Returns false
    // on a short read.
    template <class T>
    bool read_numbers(std::vector<T>& out, std::size_t count);

    // Current nesting depth of read_payload calls.
    int depth() const noexcept { return depth_; }

private:

    std::istream& is_;
    endian::endian endian_;
    int depth_ = 0;
};

template <class T>
bool stream_reader::read_numbers(std::vector<T>& out, std::size_t count) {
    // Reserved ahead of the data at most; beyond it the vector grows as the bytes arrive.
    constexpr std::size_t max_reserve_elements = (std::size_t{4} << 20) / sizeof(T);
    constexpr std::size_t piece_bytes = std::size_t{1} << 16;
    out.clear();
    out.reserve(std::min(count, max_reserve_elements));
    char piece[piece_bytes];
    while (out.size() < count) {
        const std::size_t n = std::min(piece_bytes / sizeof(T), count - out.size());
        if (!is_.read(piece, static_cast<std::streamsize>(n * sizeof(T)))) return false;
        for (std::size_t i = 0; i < n; ++i) out.push_back(endian::from_bytes<T>(piece + i * sizeof(T), endian_));
    }
    return true;
}

// One named compound from is; the root name comes back beside it.
std::pair<std::string, std::unique_ptr<tag_compound>> read_compound(std::istream& is, endian::endian e = endian::big);
// One named tag of any type from is.
std::pair<std::string, std::unique_ptr<tag>> read_tag(std::istream& is, endian::endian e = endian::big);

}  // namespace io
}  // namespace nbt
