/*
 * Feeds a root-array document to the entry parser from memory or from a file, inflating it on the
 * way when it is compressed. The inflating buffer turns a decoding failure into a stored message
 * and an end of file, which the parser sees as text that stops early. Once the parser has returned
 * or thrown, finish() drains the rest and throws the stored message, so a stream failure takes
 * precedence over the parser's error.
 */
#include "formats/fuhong_gangban/gangban_input_stream.hpp"

#include <array>
#include <sstream>
#include <stdexcept>

namespace korvel {
namespace {

constexpr std::size_t kGangBanBufferBytes = 65536;
constexpr int kGangBanWindowBits = 15;

// Reads the stream over the buffer so that its failure, if any, is raised after the parse's own.
void parse_inflated(ZlibInflateBuffer& buffer, const RootEntryCallback& callback, std::uint64_t entry_limit) {
    std::istream inflated(&buffer);
    try {
        parse_gangban_root_array(inflated, callback, entry_limit);
    } catch (...) {
        // Throws the stream's failure in place of the current exception if there is one; otherwise
        // the original is rethrown. Because it drains the stream, a cut beyond the point where
        // parsing stopped is found as well.
        buffer.finish();
        throw;
    }
    buffer.finish();
}

}  // namespace

namespace detail {
CompressedFileHolder::CompressedFileHolder(const std::filesystem::path& path)
    : file(std::make_unique<std::ifstream>(path, std::ios::binary)) {
    if (!*file) throw std::runtime_error("cannot open compressed GangBan file: " + path.string());
}
}  // namespace detail

// The holder is the first base, so the file is open before the inflater takes *file and is closed
// after the inflater is gone. The handler catches zlib errors only, so the holder's "cannot open"
// message passes through unchanged.
ZlibInflateBuffer::ZlibInflateBuffer(const std::filesystem::path& path) try
    : detail::CompressedFileHolder(path),
      zlib::inflate_streambuf(*file, kGangBanBufferBytes, kGangBanWindowBits, zlib::inflate_cap{kGangBanMaxDecodedBytes}) {
} catch (const zlib::zlib_error&) {
    throw std::runtime_error("cannot initialize zlib decoder");
}

ZlibInflateBuffer::ZlibInflateBuffer(std::istream& source) try
    : zlib::inflate_streambuf(source, kGangBanBufferBytes, kGangBanWindowBits, zlib::inflate_cap{kGangBanMaxDecodedBytes}) {
} catch (const zlib::zlib_error&) {
    throw std::runtime_error("cannot initialize zlib decoder");
}

ZlibInflateBuffer::int_type ZlibInflateBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A failure is final: later reads report the end without calling the inflater again.
    if (!error_.empty()) return traits_type::eof();
    try {
        return zlib::inflate_streambuf::underflow();
    } catch (const zlib::inflate_failure& failure) {
        switch (failure.failure) {
            case zlib::inflate_failure::kind::too_large: error_ = "decoded GangBan payload exceeds 2 GiB"; break;
            // A read that fails delivers no byte: the stream ends short.
            case zlib::inflate_failure::kind::read_failed:
                error_ = "zlib stream truncated at compressed offset " + std::to_string(failure.compressed_offset);
                break;
            default: error_ = failure.what(); break;
        }
        // Empties the get area, so the next read comes back to underflow() and meets the stored
        // failure.
        setg(eback(), egptr(), egptr());
        return traits_type::eof();
    }
}

void ZlibInflateBuffer::finish() {
    std::array<char, 4096> piece{};
    // A short piece does not end the loop, only a read of zero bytes does.
    while (sgetn(piece.data(), static_cast<std::streamsize>(piece.size())) > 0) {
    }
    if (!error_.empty()) throw std::runtime_error(error_);
}

void parse_gangban_file(const GangBanInput& input, bool compressed, const RootEntryCallback& callback,
                        std::uint64_t entry_limit) {
    // Memory wins over the path when both are set. The stream holds its own copy of the bytes and
    // is declared before the buffer, so it outlives it.
    if (input.memory) {
        std::istringstream bytes{std::string(*input.memory), std::ios::binary};
        if (!compressed) return parse_gangban_root_array(bytes, callback, entry_limit);
        // Two 64 KiB buffers and the inflater: kept off the stack.
        const auto buffer = std::make_unique<ZlibInflateBuffer>(bytes);
        return parse_inflated(*buffer, callback, entry_limit);
    }
    if (!compressed) {
        std::ifstream file(input.path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot open GangBan file: " + input.path.string());
        return parse_gangban_root_array(file, callback, entry_limit);
    }
    const auto buffer = std::make_unique<ZlibInflateBuffer>(input.path);
    parse_inflated(*buffer, callback, entry_limit);
}

}  // namespace korvel
