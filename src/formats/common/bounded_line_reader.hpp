#pragma once
// Reads a text stream line by line (line feed separated) without ever holding
// more than one block and one line of a bounded length, so a hostile file with
// no line feed cannot make the reader buffer it whole. A UTF-8 byte order mark
// before the first line is skipped.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class BoundedLineReader {
public:
    enum class Status { line, end, too_long, read_error };

    // The block starts at 4 KiB and doubles with each refill that fills it,
    // up to `block_bytes`, so short inputs do not pay for a large block.
    BoundedLineReader(std::istream& in, std::size_t max_line_bytes, std::size_t block_bytes = 1 << 16);

    // The next line without its line feed; valid until the next call. A last
    // line without line feed is a line; nothing follows a final line feed.
    // too_long as soon as a line passes the bound, before reading further.
    Status next(std::string_view& line);
    // Number of the line last returned (or failing), counted from 1.
    std::uint64_t line_number() const { return line_number_; }

private:
    bool refill();
    bool append_pending(std::string_view piece);

    std::istream& in_;
    std::size_t max_line_;
    std::size_t max_block_;
    std::vector<char> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string pending_;
    std::uint64_t line_number_ = 0;
    bool failed_ = false;
    bool at_start_ = true;
};

}  // namespace korvel
