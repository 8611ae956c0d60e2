#pragma once
// One pass of the GangBan reader over a root-array document: a plain file, or
// a V7 file inflated on the fly (64 KiB at a time, at most 2 GiB decoded) so
// the document is never held whole. A document may also come from memory.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/fuhong_gangban/gangban_root_array.hpp"
#include "nbt/io/izlibstream.hpp"

namespace korvel {

// A V7 document may decode to at most this many bytes.
inline constexpr std::uint64_t kGangBanMaxDecodedBytes = std::uint64_t{1} << 31;

// The bytes of a document: the file at path, or the bytes in memory when set (which must outlive the passes).
struct GangBanInput {
    std::filesystem::path path;
    std::optional<std::string_view> memory;
};

namespace detail {
// Opens the compressed file before the inflater that reads it is built.
struct CompressedFileHolder {
    explicit CompressedFileHolder(const std::filesystem::path& path);
    CompressedFileHolder() = default;
    std::unique_ptr<std::ifstream> file;
};
}  // namespace detail

// Inflates a zlib stream. A failure never throws out of a read: it is stored,
// reads as end of file, and finish() throws it, so that a cut stream reports
// the cut rather than the JSON parser's complaint about the text.
class ZlibInflateBuffer : private detail::CompressedFileHolder, public zlib::inflate_streambuf {
public:
    explicit ZlibInflateBuffer(const std::filesystem::path& path);
    // Reads the compressed bytes from source, which must outlive the buffer.
    explicit ZlibInflateBuffer(std::istream& source);

    // Reads to the end of the stream; throws the stored failure, if any.
    void finish();

protected:
    int_type underflow() override;

private:
    std::string error_;
};

// One parse of the document, each root entry handed to the callback; throws std::runtime_error.
void parse_gangban_file(const GangBanInput& input, bool compressed, const RootEntryCallback& callback,
                        std::uint64_t entry_limit = kUnlimitedEntryBytes);

}  // namespace korvel
