#pragma once
// The file buffer under an output file: it keeps the system's reason of its
// first failed write, which is gone from errno once a later call ran, so that
// whoever reports the failure can name the file and the cause together.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace korvel::platform {

class OutputFileBuffer final : public std::filebuf {
public:
    explicit OutputFileBuffer(std::filesystem::path target) : target_(std::move(target)) {}

    // The file the output is for, named in failures (not the one written
    // meanwhile, a temporary beside it), unless named_in_failures says otherwise.
    const std::filesystem::path& target() const { return target_; }
    // The path failures name from now on: the temporary written in the
    // temporary folder while it is on its own, where its own errors lie.
    void name_in_failures(std::filesystem::path path) { named_ = std::move(path); }
    // Keeps the system's text for `cause` (an errno value), or `reason`,
    // unless an earlier failure was kept.
    void keep_failure(int cause);
    void keep_failure(std::string reason);
    bool failed() const { return !reason_.empty(); }
    // "PATH: <reason kept>", or "PATH" when none was kept; PATH is the one named in failures.
    std::string failure_text() const;
    // Closes the file, keeping the cause when the last bytes or the close fail;
    // true when every byte was written.
    bool close_output();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::filesystem::path target_;
    // Empty: the target.
    std::filesystem::path named_;
    std::string reason_;
};

// A file stream, for reading and writing, on an OutputFileBuffer: its
// failures, the open's too, name the file and the system's reason through
// with_write_failure, as an output file's do. For the temporary files of the
// readers and writers, and the files unpacked from an archive.
class FileStream final : public std::iostream {
public:
    // Opens the file in `mode`; failbit is set when it cannot be.
    FileStream(std::filesystem::path path, std::ios::openmode mode);
    // Not open until open() is called.
    explicit FileStream(std::filesystem::path path);
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;

    // False, with failbit set and the cause kept, when the file cannot be opened.
    bool open(std::ios::openmode mode);
    bool is_open() const { return buffer_.is_open(); }
    // Writes what is buffered and closes the file; false, with failbit set,
    // when a byte was not written.
    bool close();
    // Gives the buffer to fill before the file is opened (as filebuf::setbuf).
    void use_buffer(char* bytes, std::streamsize size) { buffer_.pubsetbuf(bytes, size); }

private:
    OutputFileBuffer buffer_;
};

// `text`, then ": " and what a failed write into `out` is put down to where
// that is known: "PATH: reason" for the stream of an output file, else the
// system's text for errno when it is not 0.
std::string with_write_failure(std::string text, const std::ostream& out);

}  // namespace korvel::platform
