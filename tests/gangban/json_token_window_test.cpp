// The token window steps over whole chunks of plain bytes; every input must
// pass exactly as the byte-by-byte rules pass it, wherever its reads split it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "formats/common/json_token_window.hpp"

namespace korvel {
namespace {

// The window's rules one byte at a time: what passes, or the refusal text.
std::string expected_window_output(const std::string& text, std::uint64_t max_string_bytes) {
    const auto refusal = [](const char* kind, std::uint64_t start, const std::string& bound) {
        return std::string("error: JSON ") + kind + " at byte " + std::to_string(start) + " exceeds " + bound;
    };
    const std::string string_bound = max_string_bytes < kMaxJsonStringBytes
                                         ? "soft_memory_budget (" + std::to_string(max_string_bytes) + " bytes)"
                                         : std::to_string(max_string_bytes) + " bytes";
    std::string passed;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::size_t blanks = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::uint64_t offset = 0; offset < text.size(); ++offset) {
        const char c = text[offset];
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (in_string) {
            if (!escaped && c == '"') {
                in_string = false;
            } else {
                if (++count > max_string_bytes) return refusal("string", start, string_bound);
                escaped = !escaped && c == '\\';
            }
        } else if (blank) {
            count = 0;
            if (blanks == kMaxBlankRun) continue;
            ++blanks;
        } else {
            blanks = 0;
            if (c == '"') {
                in_string = true;
                start = offset;
                count = 0;
            } else if (std::string("{}[],:").find(c) != std::string::npos) {
                count = 0;
            } else {
                if (count == 0) start = offset;
                if (++count > kMaxJsonNumberBytes) return refusal("number", start, "4096 bytes");
            }
        }
        passed += c;
    }
    return passed;
}

// A source whose reads return at most `piece` bytes, so chunks and blocks
// fall anywhere in the text.
class PieceByPieceSource final : public std::streambuf {
public:
    PieceByPieceSource(std::string& text, std::streamsize piece) : piece_(piece) {
        setg(text.data(), text.data(), text.data() + text.size());
    }

protected:
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        return std::streambuf::xsgetn(out, std::min(count, piece_));
    }

private:
    std::streamsize piece_;
};

std::string window_output(std::string text, std::streamsize piece, std::uint64_t max_string_bytes) {
    PieceByPieceSource source(text, piece);
    JsonTokenWindow window = max_string_bytes == std::numeric_limits<std::uint64_t>::max()
                                 ? JsonTokenWindow(source, AnyLengthJsonStrings{})
                                 : JsonTokenWindow(source, max_string_bytes);
    std::string passed;
    std::vector<char> buffer(100000);
    try {
        while (const std::streamsize got = window.sgetn(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
            passed.append(buffer.data(), static_cast<std::size_t>(got));
        }
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
    return passed;
}

// Texts made of the bytes that matter to the rules, with runs just short of
// and just past each bound, UTF-8 and escapes anywhere.
std::string random_json_like_text(std::mt19937& random, std::size_t length) {
    const std::vector<std::string> pieces = {"\"", "\\", "\\\"", "\\\\", " ", "\n", "\t", "\r", "{", "}", "[",
                                             "]", ",", ":", "a", "7", "-", "e", "\xC3\xA9", "\xE6\xB0\xB4", std::string(1, '\0')};
    const auto near = [&](std::uint64_t bound) {
        return static_cast<std::size_t>(bound) - 70 + std::uniform_int_distribution<std::size_t>(0, 140)(random);
    };
    std::string text;
    while (text.size() < length) {
        switch (std::uniform_int_distribution<int>(0, 40)(random)) {
            case 0: text.append(near(kMaxBlankRun), " \n\t\r"[random() % 4]); break;
            case 1: text.append(near(kMaxJsonNumberBytes), '9'); break;
            case 2: text += '"' + std::string(near(kMaxJsonNumberBytes), 'q'); break;
            case 3: text.append(random() % 130, '\\'); break;
            case 4: text.append(random() % 130, ' '); break;
            default: text += pieces[random() % pieces.size()];
        }
    }
    return text;
}

TEST(JsonTokenWindowChunks, PassesEveryTextAsByteByByte) {
    std::mt19937 random(51);
    const std::vector<std::uint64_t> string_bounds = {
        5, 63, 64, 100, 4000, kMaxJsonStringBytes, std::numeric_limits<std::uint64_t>::max()};
    for (int round = 0; round < 200; ++round) {
        const std::string text = random_json_like_text(random, 1 + random() % 12000);
        const std::uint64_t bound = string_bounds[random() % string_bounds.size()];
        const std::streamsize piece = std::vector<std::streamsize>{1, 63, 64, 65, 1000, 65536}[random() % 6];
        const std::uint64_t expected_bound = std::min(bound, kMaxJsonStringBytes);
        const bool any_length = bound == std::numeric_limits<std::uint64_t>::max();
        ASSERT_EQ(window_output(text, piece, bound),
                  expected_window_output(text, any_length ? bound : expected_bound))
            << "round " << round;
    }
}

TEST(JsonTokenWindowChunks, HoldsAtBoundsThatFallOnChunkEdges) {
    const auto blanks = [](std::size_t n) { return std::string(n, ' '); };
    const std::vector<std::string> texts = {
        // A backslash run ending a chunk escapes the quote that starts the next.
        "[\"" + std::string(61, '\\') + "\"x\"]",
        "[\"" + std::string(62, '\\') + "\"]" + blanks(100),
        // Blank runs reaching the cut on either side of a chunk edge.
        "[" + blanks(kMaxBlankRun - 1) + "1" + blanks(kMaxBlankRun + 64) + "]",
        blanks(63) + "\"" + blanks(kMaxBlankRun + 1) + "\"" + blanks(kMaxBlankRun + 1),
        "[" + blanks(kMaxBlankRun * 3 + 5) + "\n\"a\"" + std::string(kMaxBlankRun * 2, '\n') + "]",
        // A string's count runs on into bytes glued after it.
        "[\"" + std::string(4000, 's') + "\"" + std::string(200, '1') + "]",
        "[\"\"" + std::string(kMaxJsonNumberBytes, '1') + "]",
        "[\"\"" + std::string(kMaxJsonNumberBytes + 1, '1') + "]",
        // A string opened on a chunk's last byte starts the token there.
        blanks(63) + "\"" + std::string(4000, 'q') + "\"" + std::string(200, '1') + "]",
        // Backslashes outside strings escape nothing.
        "\\\"" + blanks(100) + "\\\"" + blanks(kMaxBlankRun + 100),
    };
    for (const std::string& text : texts) {
        for (const std::streamsize piece : {std::streamsize{64}, std::streamsize{65536}}) {
            for (const std::uint64_t bound : {std::uint64_t{100}, kMaxJsonStringBytes}) {
                EXPECT_EQ(window_output(text, piece, bound), expected_window_output(text, bound)) << text.substr(0, 80);
            }
        }
    }
}

}  // namespace
}  // namespace korvel
