// Reads arbitrary bytes through the inflating stream twice: from a seekable
// input, which ISA-L decodes, and from one that cannot seek, which zlib alone
// decodes. Both must end alike: the same bytes passed on, the same failure
// text and the same counters; any difference traps but the one known: ISA-L
// decodes a stream whose Huffman code zlib refuses as incomplete.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "nbt/io/izlibstream.hpp"

namespace {

// The bytes behind a buffer that does not seek, so tellg reports -1.
class ForwardOnlyBuffer final : public std::streambuf {
public:
    explicit ForwardOnlyBuffer(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

constexpr int kWindowBits[] = {32 + 15, 15, 31, -15};
constexpr std::size_t kBufferBytes[] = {1, 7, 64, 4096, 32768};

std::string read_all(std::istream& input, int window_bits, std::size_t bufsize, std::uint64_t cap) {
    zlib::inflate_streambuf uncapped(input, bufsize, window_bits);
    zlib::inflate_streambuf capped(input, bufsize, window_bits, zlib::inflate_cap{cap});
    zlib::inflate_streambuf& buffer = cap == 0 ? uncapped : capped;
    std::istream in(&buffer);
    in.exceptions(std::ios::badbit);
    std::string got;
    std::string ending;
    try {
        char piece[333];
        while (in.read(piece, sizeof(piece)) || in.gcount() > 0) got.append(piece, static_cast<std::size_t>(in.gcount()));
        ending = "eof";
    } catch (const zlib::inflate_failure& e) {
        ending = std::string(e.what()) + " " + std::to_string(e.code) + " " + e.zlib_message;
    } catch (const zlib::zlib_error& e) {
        ending = e.what();
    }
    return ending + "|" + std::to_string(buffer.compressed_consumed()) + "|" +
           std::to_string(buffer.decompressed_produced()) + "|" + (buffer.at_stream_end() ? "end|" : "|") + got;
}

bool incomplete_code_taken(const std::string& isal_outcome, const std::string& zlib_outcome) {
    if (isal_outcome.rfind("eof|", 0) != 0) return false;
    for (const char* refusal : {"invalid literal/lengths set", "invalid distances set", "invalid code lengths set"})
        if (zlib_outcome.find(refusal) != std::string::npos) return true;
    return false;
}

}  // namespace

// The first byte chooses the window bits, the buffer size and whether the
// output is capped (and how low); the rest is the compressed input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int window_bits = kWindowBits[data[0] & 3];
    const std::size_t bufsize = kBufferBytes[(data[0] >> 2) % 5];
    const std::uint64_t cap = (data[0] & 0x80) ? 0 : (data[0] & 0x40) ? 1u << 20 : 3000;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream seekable(input);
    ForwardOnlyBuffer forward_buffer(input);
    std::istream forward(&forward_buffer);
    const std::string isal_outcome = read_all(seekable, window_bits, bufsize, cap);
    const std::string zlib_outcome = read_all(forward, window_bits, bufsize, cap);
    if (isal_outcome != zlib_outcome && !incomplete_code_taken(isal_outcome, zlib_outcome)) __builtin_trap();
    return 0;
}
