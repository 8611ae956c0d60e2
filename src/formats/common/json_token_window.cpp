#include "formats/common/json_token_window.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "formats/common/json_chunk_classes.hpp"

namespace korvel {
namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_json_structural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

[[noreturn]] void refuse_long_token(const char* kind, std::uint64_t start, const std::string& bound) {
    throw std::runtime_error(std::string("JSON ") + kind + " at byte " + std::to_string(start) + " exceeds " + bound);
}

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

constexpr std::uint64_t kAllBytes = ~std::uint64_t{0};

// The bits below bit `count` (all of them for 64).
std::uint64_t bits_below(int count) {
    return count >= static_cast<int>(kJsonChunkBytes) ? kAllBytes : (std::uint64_t{1} << count) - 1;
}

// Where the token whose first counted byte is the lowest bit of `counted`
// begins: a string at its opening quote, just before its first byte.
std::uint64_t token_start_of(std::uint64_t counted, std::uint64_t string_bytes, std::uint64_t chunk_offset) {
    const int first = std::countr_zero(counted);
    return chunk_offset + static_cast<std::uint64_t>(first) - ((string_bytes >> first) & 1);
}

}  // namespace

JsonTokenWindow::JsonTokenWindow(std::streambuf& source, std::uint64_t element_limit, std::size_t max_nesting)
    : source_(source), max_string_bytes_(std::min(element_limit, kMaxJsonStringBytes)), max_nesting_(max_nesting) {
    setg(block_.data(), block_.data(), block_.data());
}

JsonTokenWindow::JsonTokenWindow(std::streambuf& source, AnyLengthJsonStrings, std::size_t max_nesting)
    : source_(source), max_string_bytes_(std::numeric_limits<std::uint64_t>::max()), max_nesting_(max_nesting) {
    setg(block_.data(), block_.data(), block_.data());
}

JsonTokenWindow::int_type JsonTokenWindow::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const std::streamsize got = source_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
        if (got <= 0) return traits_type::eof();
        if (pass_read_bytes(static_cast<std::size_t>(got))) return traits_type::to_int_type(*gptr());
    }
}

void JsonTokenWindow::count_string_byte() {
    if (++token_bytes_ <= max_string_bytes_) return;
    // A string past the element limit would fail the reader's weighing of its element.
    const bool budget_bound = max_string_bytes_ < kMaxJsonStringBytes;
    refuse_long_token("string", token_start_,
                      budget_bound ? "soft_memory_budget (" + bytes_text(max_string_bytes_) + ")"
                                   : bytes_text(max_string_bytes_));
}

void JsonTokenWindow::count_number_byte() {
    if (token_bytes_ == 0) token_start_ = offset_;
    if (++token_bytes_ > kMaxJsonNumberBytes) refuse_long_token("number", token_start_, bytes_text(kMaxJsonNumberBytes));
}

void JsonTokenWindow::open_container() {
    if (depth_ >= max_nesting_) throw JsonNestingError();
    ++depth_;
}

void JsonTokenWindow::close_container() {
    if (depth_ > 0) --depth_;
}

bool JsonTokenWindow::pass_read_bytes(std::size_t count) {
    std::size_t kept = 0;
    std::size_t at = 0;
    for (; at + kJsonChunkBytes <= count; at += kJsonChunkBytes) {
        if (drop_blank_chunk(at)) continue;
        if (!pass_chunk_whole(at)) {
            kept = pass_bytes_one_by_one(at, at + kJsonChunkBytes, kept);
            continue;
        }
        if (kept != at) std::memmove(block_.data() + kept, block_.data() + at, kJsonChunkBytes);
        kept += kJsonChunkBytes;
    }
    kept = pass_bytes_one_by_one(at, count, kept);
    setg(block_.data(), block_.data(), block_.data() + kept);
    return kept > 0;
}

bool JsonTokenWindow::drop_blank_chunk(std::size_t at) {
    // A full run is only ever left by blanks outside strings.
    if (blank_run_ != kMaxBlankRun || classify_json_chunk(block_.data() + at).blanks != kAllBytes) return false;
    token_bytes_ = 0;
    offset_ += kJsonChunkBytes;
    return true;
}

// The same rules as pass_bytes_one_by_one, applied to the chunk's class bits:
// a token's count restarts at a blank or structural byte outside strings and
// at an opening quote, and grows by each string byte and each other byte
// outside strings (a string's count runs on into bytes glued after it).
bool JsonTokenWindow::pass_chunk_whole(std::size_t at) {
    // Strings shorter than a chunk may break the bound inside one.
    if (max_string_bytes_ < kJsonChunkBytes) return false;
    const JsonChunkClasses classes = classify_json_chunk(block_.data() + at);
    bool escape_carried = escaped_;
    const std::uint64_t quotes = classes.quotes & ~escaped_json_bytes(classes.backslashes, escape_carried);
    const std::uint64_t in_string = prefix_parity(quotes) ^ (in_string_ ? kAllBytes : 0);
    // Outside strings a backslash escapes nothing: the escapes above would be wrong.
    if ((classes.backslashes & ~in_string) != 0) return false;
    const std::uint64_t string_bytes = in_string & ~quotes;
    const std::uint64_t outside = ~in_string & ~quotes;
    const std::uint64_t blanks = classes.blanks & outside;
    const std::uint64_t separators = (classes.blanks | classes.structurals) & outside;
    const std::uint64_t others = outside & ~separators;
    const std::uint64_t restarts = separators | (quotes & in_string);
    const std::uint64_t counted = string_bytes | others;
    const auto opens = static_cast<std::size_t>(std::popcount(classes.opens & outside));
    const auto closes = static_cast<std::size_t>(std::popcount(classes.closes & outside));

    if (blank_run_ + static_cast<std::size_t>(std::countr_one(blanks)) > kMaxBlankRun) return false;
    // A chunk that might pass the nesting bound is followed byte by byte.
    if (depth_ + opens > max_nesting_) return false;
    if (in_string_ && token_bytes_ + static_cast<std::uint64_t>(std::countr_zero(quotes)) > max_string_bytes_) {
        return false;
    }
    // Counts that restart inside the chunk stay below its length.
    const int first_restart = std::countr_zero(restarts);
    if ((others & bits_below(first_restart)) != 0 &&
        token_bytes_ + static_cast<std::uint64_t>(first_restart) > kMaxJsonNumberBytes) {
        return false;
    }

    if (restarts != 0) {
        const int last_restart = std::bit_width(restarts) - 1;
        const std::uint64_t since = counted & ~bits_below(last_restart + 1);
        token_bytes_ = static_cast<std::uint64_t>(std::popcount(since));
        if (since != 0) {
            token_start_ = token_start_of(since, string_bytes, offset_);
        } else if (((quotes >> last_restart) & 1) != 0) {
            // A string opened on the chunk's last byte starts there.
            token_start_ = offset_ + static_cast<std::uint64_t>(last_restart);
        }
    } else {
        if (token_bytes_ == 0 && counted != 0) token_start_ = token_start_of(counted, string_bytes, offset_);
        token_bytes_ += static_cast<std::uint64_t>(std::popcount(counted));
    }
    blank_run_ = blanks == kAllBytes ? blank_run_ + kJsonChunkBytes : static_cast<std::size_t>(std::countl_one(blanks));
    in_string_ = (in_string >> (kJsonChunkBytes - 1)) != 0;
    escaped_ = escape_carried;
    depth_ = depth_ + opens >= closes ? depth_ + opens - closes : 0;
    offset_ += kJsonChunkBytes;
    return true;
}

std::size_t JsonTokenWindow::pass_bytes_one_by_one(std::size_t begin, std::size_t end, std::size_t kept) {
    for (std::size_t i = begin; i < end; ++i, ++offset_) {
        const char c = block_[i];
        if (in_string_) {
            if (!escaped_ && c == '"') {
                in_string_ = false;
            } else {
                count_string_byte();
                escaped_ = !escaped_ && c == '\\';
            }
        } else if (is_json_blank(c)) {
            token_bytes_ = 0;
            if (blank_run_ == kMaxBlankRun) continue;
            ++blank_run_;
        } else {
            blank_run_ = 0;
            if (c == '"') {
                in_string_ = true;
                token_start_ = offset_;
                token_bytes_ = 0;
            } else if (is_json_structural(c)) {
                token_bytes_ = 0;
                if (c == '[' || c == '{') open_container();
                if (c == ']' || c == '}') close_container();
            } else {
                count_number_byte();
            }
        }
        block_[kept++] = c;
    }
    return kept;
}

}  // namespace korvel
