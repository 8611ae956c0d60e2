/*
 * Makes the temporary folder for the decoded data, removes it again and reads the spool file in
 * two ways. TibiSpoolReader walks the payload from front to back and only notes where table texts
 * lie; TibiTableTextReader later fetches such a text by its position through a stream of its own.
 * The sequential reader keeps its payload offset, buffer cursor and stream position in step, the
 * file position being the payload offset plus kTibiHeaderBytes.
 */
#include "formats/command_streams/tibi_spool.hpp"

#include <stdexcept>
#include <system_error>

#include "formats/command_streams/tibi_inflate_pass.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

// Spool folders carry our process id, so that a later call removes what a killed run left.
constexpr const char* kSpoolPrefix = "korvel_tibi_";
constexpr std::size_t kSpoolBuffer = 65536;

std::filesystem::path spool_base(const std::filesystem::path& option) {
    std::filesystem::path base = option;
    std::error_code error;
    if (!base.empty()) {
        // An existing folder makes this return false without an error, so the error code is what
        // tells a failure.
        std::filesystem::create_directories(base, error);
        if (error) throw std::runtime_error("TIBI reader cannot create temporary directory: " + platform::narrow_path_text(base));
    } else {
        base = platform::system_temp_directory();
        if (base.empty()) throw std::runtime_error("TIBI reader cannot resolve the temporary directory");
    }
    // The system's folder is not created here and may be missing; the call gives false for that,
    // for a plain file and on an error alike.
    if (!std::filesystem::is_directory(base, error)) {
        throw std::runtime_error("TIBI temporary path is not a directory: " + platform::narrow_path_text(base));
    }
    return base;
}

}  // namespace

// The entry returned carries both the folder's path and its lock, and TibiSpoolGuard takes over
// the two together.
platform::CreatedEntry create_tibi_spool_dir(const std::filesystem::path& temporary_directory) {
    const std::filesystem::path base = spool_base(temporary_directory);
    // The decoded building is the caller's data: the folder is its owner's only.
    Result<platform::CreatedEntry> folder = platform::create_exclusive_folder(base, kSpoolPrefix);
    if (!folder.ok) throw std::runtime_error("TIBI reader cannot create temporary spool directory: " + folder.error);
    // The value is a member of a local, which a plain return would copy instead of move.
    return std::move(folder.value);
}

// The file goes first because remove deletes a folder only when it is empty. On Windows a file
// still open in a stream cannot be removed, so the readers should be gone before the guard.
TibiSpoolGuard::~TibiSpoolGuard() {
    std::error_code ignored;
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
    if (!folder_.empty()) std::filesystem::remove(folder_, ignored);
}

TibiSpoolReader::TibiSpoolReader(const std::filesystem::path& file, std::uint64_t payload_length)
    : file_(file, std::ios::binary), payload_length_(payload_length), buffer_(kSpoolBuffer) {
    if (!file_.is_open()) throw std::runtime_error("cannot open TIBI temporary spool for parsing");
    // Leaves the stream at payload offset 0 with the buffer empty, so the first number read causes
    // a refill.
    if (!file_.seekg(static_cast<std::streamoff>(kTibiHeaderBytes))) {
        throw std::runtime_error("cannot seek TIBI temporary spool to payload");
    }
}

// Needs a used-up buffer and offset_ below payload_length_. It asks for no byte past the payload:
// 70000 bytes read without skips come as 65536 and then 4464.
void TibiSpoolReader::refill() {
    const std::uint64_t left = payload_length_ - offset_;
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer_.size()));
    file_.read(buffer_.data(), wanted);
    if (file_.gcount() != wanted) {
        throw std::runtime_error("TIBI temporary spool is truncated at payload offset " + std::to_string(offset_));
    }
    fill_ = static_cast<std::size_t>(wanted);
    read_ = 0;
}

void TibiSpoolReader::throw_truncated_varint(const std::string& label, std::uint64_t start) {
    throw std::runtime_error(label + " has truncated varint at payload offset " + std::to_string(start));
}

void TibiSpoolReader::throw_varint_overflow(const std::string& label, std::uint64_t start) {
    throw std::runtime_error(label + " varint overflows at payload offset " + std::to_string(start));
}

TibiTableEntry TibiSpoolReader::read_tibi_table_entry(const std::string& label) {
    const std::uint64_t length = read_tibi_varint(label + " length");
    // Compared with what is left rather than by adding, since offset_ plus a huge length could
    // wrap around 64 bits.
    if (length > payload_length_ - offset_) {
        throw std::runtime_error(label + " is truncated at payload offset " + std::to_string(offset_));
    }
    // offset_ now stands on the first byte of the text. The header is added so that the position
    // counts from the start of the file: payload offset 100 becomes 115.
    const TibiTableEntry entry{static_cast<std::uint32_t>(kTibiHeaderBytes + offset_), static_cast<std::uint32_t>(length)};
    const std::size_t buffered = fill_ - read_;
    // A text that lies wholly in the buffer is skipped by moving the cursor. Otherwise the stream
    // seeks past its end and the buffer is marked empty, so that the next number is read from
    // there and not from stale bytes.
    if (length <= buffered) {
        read_ += static_cast<std::size_t>(length);
    } else {
        const std::uint64_t target = offset_ + length;
        file_.clear();
        if (!file_.seekg(static_cast<std::streamoff>(kTibiHeaderBytes + target))) {
            throw std::runtime_error("cannot seek TIBI temporary spool at payload offset " + std::to_string(target));
        }
        fill_ = 0;
        read_ = 0;
    }
    offset_ += length;
    return entry;
}

TibiTableTextReader::TibiTableTextReader(const std::filesystem::path& file) : file_(file, std::ios::binary) {
    if (!file_.is_open()) throw std::runtime_error("cannot open TIBI temporary spool table reader");
}

void TibiTableTextReader::read_tibi_table_text(const TibiTableEntry& entry, std::string& destination,
                                               std::string_view label) {
    // An empty entry neither touches the file nor changes the destination.
    if (entry.length == 0) return;
    // seekg does nothing on a stream whose last read failed, so the state is cleared first.
    file_.clear();
    if (!file_.seekg(static_cast<std::streamoff>(entry.position))) {
        throw std::runtime_error("cannot seek TIBI " + std::string(label) + " table entry in temporary spool");
    }
    // Taken before the resize, so that text already in the destination stays in front of the new
    // bytes.
    const std::size_t start = destination.size();
    destination.resize(start + entry.length);
    file_.read(destination.data() + start, static_cast<std::streamsize>(entry.length));
    if (file_.gcount() != static_cast<std::streamsize>(entry.length)) {
        throw std::runtime_error("TIBI " + std::string(label) + " table entry is truncated in temporary spool");
    }
}

}  // namespace korvel
