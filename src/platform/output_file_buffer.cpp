/*
 * Wraps the filebuf operations that can reach the system, clearing errno before each and storing
 * its text right after a failure. The first reason wins and stays with the buffer, so close_output
 * reports a write that failed much earlier, and failure_text can still explain it. FileStream owns
 * such a buffer and turns failed opens and closes into failbit.
 */
#include "platform/output_file_buffer.hpp"

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

namespace korvel::platform {

void OutputFileBuffer::keep_failure(int cause) { keep_failure(std::string(std::strerror(cause))); }

void OutputFileBuffer::keep_failure(std::string reason) {
    // Later failures are often consequences of the first, so they do not overwrite it.
    if (reason_.empty()) reason_ = std::move(reason);
}

std::string OutputFileBuffer::failure_text() const {
    const std::string path = narrow_path_text(named_.empty() ? target_ : named_);
    return reason_.empty() ? path : path + ": " + reason_;
}

// Each write starts from errno 0, so a failure without a system cause keeps none.
OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type ch) {
    errno = 0;
    const int_type written = std::filebuf::overflow(ch);
    if (traits_type::eq_int_type(written, traits_type::eof()) && errno != 0) keep_failure(errno);
    return written;
}

std::streamsize OutputFileBuffer::xsputn(const char* text, std::streamsize count) {
    // Most writes are a few bytes that fit the buffer: no system call, so no cause to keep.
    if (count > 0 && count <= epptr() - pptr()) {
        std::memcpy(pptr(), text, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    errno = 0;
    const std::streamsize written = std::filebuf::xsputn(text, count);
    if (written < count && errno != 0) keep_failure(errno);
    return written;
}

int OutputFileBuffer::sync() {
    errno = 0;
    const int synced = std::filebuf::sync();
    if (synced != 0 && errno != 0) keep_failure(errno);
    return synced;
}

bool OutputFileBuffer::close_output() {
    // With no file open, the answer still reflects any failure kept before.
    if (!is_open()) return !failed();
    errno = 0;
    const bool closed = close() != nullptr;
    if (!closed && errno != 0) keep_failure(errno);
    return closed && !failed();
}

FileStream::FileStream(std::filesystem::path path, std::ios::openmode mode) : FileStream(std::move(path)) {
    open(mode);
}

// The base is built before buffer_ exists, so it starts with a null buffer; init then attaches the
// real one and clears the badbit that null had set.
FileStream::FileStream(std::filesystem::path path) : std::iostream(nullptr), buffer_(std::move(path)) {
    init(&buffer_);
}

FileStream::FileStream(FileStream&& other) noexcept
    : std::iostream(std::move(other)), buffer_(std::move(other.buffer_)) {
    // Moving an iostream leaves the buffer pointer unset. set_rdbuf attaches it without clearing
    // the error state just moved in, which rdbuf(&buffer_) would do.
    set_rdbuf(&buffer_);
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    // This exchanges stream state but not buffer pointers, so each stream keeps pointing at its
    // own buffer_.
    std::iostream::operator=(std::move(other));
    buffer_ = std::move(other.buffer_);
    return *this;
}

bool FileStream::open(std::ios::openmode mode) {
    errno = 0;
    if (buffer_.open(buffer_.target(), mode) != nullptr) {
        clear();
        return true;
    }
    // An open can fail without a system call, for instance when the buffer is already open; EIO
    // then serves as the cause.
    buffer_.keep_failure(errno != 0 ? errno : EIO);
    setstate(std::ios::failbit);
    return false;
}

bool FileStream::close() {
    if (buffer_.close_output()) return true;
    setstate(std::ios::failbit);
    return false;
}

std::string with_write_failure(std::string text, const std::ostream& out) {
    if (const auto* file = dynamic_cast<const OutputFileBuffer*>(out.rdbuf())) return text + ": " + file->failure_text();
    if (errno != 0) text += std::string(": ") + std::strerror(errno);
    return text;
}

}  // namespace korvel::platform
