/*
 * Filters JSON text between a source buffer and its reader, block by block. The run length and the
 * string and escape states are members, so a run or a string split between two blocks is still
 * treated as one.
 */
#include "formats/common/blank_run_limiter.hpp"

namespace korvel {
namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

BlankRunLimiter::BlankRunLimiter(std::streambuf& source) : source_(source) { setg(out_.data(), out_.data(), out_.data()); }

BlankRunLimiter::int_type BlankRunLimiter::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A block of nothing but surplus blanks leaves no byte to return, and eof would end the text
    // early, so the next block is fetched.
    for (;;) {
        const std::streamsize got = source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
        if (got <= 0) return traits_type::eof();
        if (pass_read_bytes(static_cast<std::size_t>(got))) return traits_type::to_int_type(*gptr());
    }
}

bool BlankRunLimiter::pass_read_bytes(std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = in_[i];
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
        } else if (is_json_blank(c)) {
            // A run of 5000 blanks passes 4096 bytes and loses 904.
            if (blank_run_ == kMaxBlankRun) continue;
            ++blank_run_;
        } else {
            blank_run_ = 0;
            in_string_ = c == '"';
        }
        out_[kept++] = c;
    }
    setg(out_.data(), out_.data(), out_.data() + kept);
    return kept > 0;
}

}  // namespace korvel
