#include "formats/common/json_token_window.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace korvel {
namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_json_structural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

[[noreturn]] void refuse_long_token(const char* kind, std::uint64_t start, const std::string& bound) {
    throw std::runtime_error(std::string("JSON ") + kind + " at byte " + std::to_string(start) + " exceeds " + bound);
}

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

JsonTokenWindow::JsonTokenWindow(std::streambuf& source, std::uint64_t element_limit)
    : source_(source), max_string_bytes_(std::min(element_limit, kMaxJsonStringBytes)) {
    setg(out_.data(), out_.data(), out_.data());
}

JsonTokenWindow::JsonTokenWindow(std::streambuf& source, AnyLengthJsonStrings)
    : source_(source), max_string_bytes_(std::numeric_limits<std::uint64_t>::max()) {
    setg(out_.data(), out_.data(), out_.data());
}

JsonTokenWindow::int_type JsonTokenWindow::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const std::streamsize got = source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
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

bool JsonTokenWindow::pass_read_bytes(std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i, ++offset_) {
        const char c = in_[i];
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
            } else {
                count_number_byte();
            }
        }
        out_[kept++] = c;
    }
    setg(out_.data(), out_.data(), out_.data() + kept);
    return kept > 0;
}

}  // namespace korvel
