#pragma once
// Reads NBT from a byte stream in either byte order.
//
// Untrusted input: counts are never trusted for an allocation. Arrays grow in
// bounded pieces while their bytes actually arrive, lists reserve at most a small
// number of elements up front, and nesting is bounded by max_depth. Each tag tree
// read counts the memory it takes (every tag, list slot, compound member, text
// and array element, as allocated) against max_tree_bytes, so a few bytes of
// input that stand for millions of empty compounds are refused at the bound.
// Every failure is an io::input_error (or a decompressor's zlib::zlib_error)
// and leaves the stream in a failed state.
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
#include "platform/default_memory_budget.hpp"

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

    // max_tree_bytes bounds each tree read: the call's soft memory budget.
    explicit stream_reader(std::istream& is, endian::endian e = endian::big,
                           std::uint64_t max_tree_bytes = korvel::kDefaultSoftMemoryBudget) noexcept
        : is_(is), endian_(e), max_tree_bytes_(max_tree_bytes) {}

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

    // Adds memory the tree being read has taken; an outermost read_compound or
    // read_payload starts a new tree at 0. Past max_tree_bytes it fails with
    // "NBT tag tree exceeds soft_memory_budget (N bytes)".
    void count_tree_bytes(std::uint64_t bytes) {
        tree_bytes_ += bytes;
        if (tree_bytes_ > max_tree_bytes_) fail_tree_too_large();
    }
    std::uint64_t tree_bytes() const noexcept { return tree_bytes_; }
    std::uint64_t max_tree_bytes() const noexcept { return max_tree_bytes_; }

private:
    // Counts the tag about to be made at the current depth; the outermost one starts a new tree.
    void count_new_tag(tag_type type);
    [[noreturn]] void fail_tree_too_large();

    std::istream& is_;
    endian::endian endian_;
    int depth_ = 0;
    std::uint64_t max_tree_bytes_;
    std::uint64_t tree_bytes_ = 0;
};

template <class T>
bool stream_reader::read_numbers(std::vector<T>& out, std::size_t count) {
    // Reserved ahead of the data at most; beyond it the vector grows as the bytes arrive.
    constexpr std::size_t max_reserve_elements = (std::size_t{4} << 20) / sizeof(T);
    constexpr std::size_t piece_bytes = std::size_t{1} << 16;
    out.clear();
    // Reserved within what the tree may still take; the elements count as the
    // vector's capacity grows, which is what they hold.
    const std::uint64_t room = (max_tree_bytes_ - tree_bytes_) / sizeof(T);
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::min(count, max_reserve_elements), room)));
    std::size_t counted = out.capacity();
    count_tree_bytes(counted * sizeof(T));
    char piece[piece_bytes];
    while (out.size() < count) {
        const std::size_t n = std::min(piece_bytes / sizeof(T), count - out.size());
        if (!is_.read(piece, static_cast<std::streamsize>(n * sizeof(T)))) return false;
        for (std::size_t i = 0; i < n; ++i) out.push_back(endian::from_bytes<T>(piece + i * sizeof(T), endian_));
        if (out.capacity() != counted) {
            count_tree_bytes((out.capacity() - counted) * sizeof(T));
            counted = out.capacity();
        }
    }
    return true;
}

// One named compound from is; the root name comes back beside it.
std::pair<std::string, std::unique_ptr<tag_compound>> read_compound(std::istream& is, endian::endian e = endian::big);
// One named tag of any type from is.
std::pair<std::string, std::unique_ptr<tag>> read_tag(std::istream& is, endian::endian e = endian::big);

}  // namespace io
}  // namespace nbt
