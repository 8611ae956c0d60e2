/*
 * Splits a stream into lines of limited length. A line that lies wholly in the current block is
 * returned as a view of it, and one that crosses blocks is gathered in pending_. Either view lasts
 * only until the next call, which may overwrite the block or clear pending_.
 */
#include "formats/common/bounded_line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "formats/common/byte_order_mark.hpp"

namespace korvel {

namespace {
constexpr std::size_t kFirstBlockBytes = 4096;
}

BoundedLineReader::BoundedLineReader(std::istream& in, std::size_t max_line_bytes, std::size_t block_bytes)
    : in_(in),
      max_line_(max_line_bytes),
      max_block_(block_bytes == 0 ? 1 : block_bytes),
      block_(std::min(kFirstBlockBytes, max_block_)) {}

bool BoundedLineReader::refill() {
    // The block doubles only after a read has filled it, from 4096 to 8192 and so on, so a short
    // input keeps a small one.
    if (end_ == block_.size() && block_.size() < max_block_) block_.resize(std::min(block_.size() * 2, max_block_));
    begin_ = 0;
    end_ = 0;
    if (!in_.good()) return false;
    in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
    end_ = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) failed_ = true;
    if (at_start_) {
        at_start_ = false;
        begin_ = byte_order_mark_length({block_.data(), end_});
    }
    return end_ > begin_;
}

bool BoundedLineReader::append_pending(std::string_view piece) {
    // pending_ never grows past max_line_, so the subtraction cannot wrap.
    if (piece.size() > max_line_ - pending_.size()) return false;
    pending_.append(piece);
    return true;
}

BoundedLineReader::Status BoundedLineReader::next(std::string_view& line) {
    pending_.clear();
    for (;;) {
        if (begin_ == end_ && !refill()) {
            // A read error outranks a partial line in pending_; at a normal end that partial line
            // is returned as the last one.
            if (failed_) return Status::read_error;
            if (pending_.empty()) return Status::end;
            ++line_number_;
            line = pending_;
            return Status::line;
        }
        const char* start = block_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t piece = feed == nullptr ? available : static_cast<std::size_t>(static_cast<const char*>(feed) - start);
        // The feed is not counted: with a limit of 10, ten bytes and a feed pass, while eleven go
        // on to fail in append_pending.
        if (feed != nullptr && pending_.empty() && piece <= max_line_) {
            // The whole line lies in the block: hand out a view of it.
            begin_ += piece + 1;
            ++line_number_;
            line = std::string_view(start, piece);
            return Status::line;
        }
        if (!append_pending(std::string_view(start, piece))) {
            ++line_number_;
            // begin_ has not moved past the piece, so another call would meet the same bytes
            // again, not the next line.
            return Status::too_long;
        }
        begin_ += piece;
        if (feed != nullptr) {
            ++begin_;
            ++line_number_;
            line = pending_;
            return Status::line;
        }
    }
}

}  // namespace korvel
