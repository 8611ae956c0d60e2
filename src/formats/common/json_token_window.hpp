#pragma once
// A JSON text passed on to the JSON library through a window of one block:
// each run of blanks between tokens is cut to at most kMaxBlankRun bytes, a
// string or number longer than any our formats hold stops the read before
// the library has gathered it, and so does a container nested deeper than
// kMaxJsonNesting, plain or compressed file alike: a few kilobytes of
// brackets would otherwise build millions of open parents. The library keeps every byte of a token, and
// every blank it reads before one, for its messages, so a hostile run of
// blanks or digits, or a huge string, would otherwise be held whole. Runs of
// blanks inside strings are data and pass unchanged.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace korvel {

inline constexpr std::size_t kMaxBlankRun = 4096;
// The bound the text formats put on one line or string (block and state texts,
// commands, block-entity NBT text), counted in the bytes of the file.
inline constexpr std::uint64_t kMaxJsonStringBytes = 16'777'216;
// Far beyond the digits of any number a reader accepts (int64, double).
inline constexpr std::uint64_t kMaxJsonNumberBytes = 4096;
// Containers open at once in a JSON file, the root's included; past it the
// read stops with kJsonNestingMessage.
inline constexpr std::size_t kMaxJsonNesting = 256;
inline constexpr const char* kJsonNestingMessage = "JSON nesting exceeds limit";

// The window's refusal of a container nested past its bound, apart from its
// other refusals so that detection can name the nesting.
class JsonNestingError : public std::runtime_error {
public:
    JsonNestingError() : std::runtime_error(kJsonNestingMessage) {}
};

// Asks a window to pass strings of any length: for a parse that holds string
// values of any size by design, where only blanks and numbers are cut.
struct AnyLengthJsonStrings {};

class JsonTokenWindow final : public std::streambuf {
public:
    // `source` must outlive the window. A string longer than the reader's
    // `element_limit` (the weight one element may reach) or than
    // kMaxJsonStringBytes, or a number past its bound, throws
    // std::runtime_error naming the byte where it began; a container opened
    // while `max_nesting` are open throws JsonNestingError.
    explicit JsonTokenWindow(std::streambuf& source, std::uint64_t element_limit = kMaxJsonStringBytes,
                             std::size_t max_nesting = kMaxJsonNesting);
    JsonTokenWindow(std::streambuf& source, AnyLengthJsonStrings, std::size_t max_nesting = kMaxJsonNesting);

protected:
    int_type underflow() override;

private:
    // Keeps, at the front of `block_`, the bytes of its first `count` that
    // pass; true when some did.
    bool pass_read_bytes(std::size_t count);
    // Drops the chunk at `block_[at]` when it is all blanks past a full run.
    bool drop_blank_chunk(std::size_t at);
    // Steps over a whole chunk at `block_[at]` when none of its bytes is cut
    // or near a bound; false, with nothing changed, otherwise.
    bool pass_chunk_whole(std::size_t at);
    // Passes `block_[begin, end)` byte by byte from `block_[kept]` on;
    // returns the new end of the kept bytes.
    std::size_t pass_bytes_one_by_one(std::size_t begin, std::size_t end, std::size_t kept);
    // Counts one byte of the string or number it belongs to.
    void count_string_byte();
    void count_number_byte();
    // Counts a container opened or closed outside strings.
    void open_container();
    void close_container();

    static constexpr std::size_t kBlockBytes = 65536;
    std::streambuf& source_;
    std::uint64_t max_string_bytes_;
    std::size_t max_nesting_;
    std::size_t depth_ = 0;
    // Read into and passed on from in place: cutting only ever moves bytes down.
    std::vector<char> block_ = std::vector<char>(kBlockBytes);
    // Offset in the source of the byte being passed, and of the token it is part of.
    std::uint64_t offset_ = 0;
    std::uint64_t token_start_ = 0;
    std::uint64_t token_bytes_ = 0;
    std::size_t blank_run_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

}  // namespace korvel
