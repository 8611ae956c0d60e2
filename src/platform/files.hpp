#pragma once
// File-system services: the temporary folder, private folders, replacing a
// file by moving another over it, and output files that appear only whole.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/exclusive_file.hpp"
#include "platform/output_file_buffer.hpp"
#include "platform/result.hpp"

namespace korvel::platform {

// The system temporary folder (TMPDIR, else /tmp).
std::filesystem::path system_temp_directory();

// The given temporary folder, or the system's when it is empty.
std::filesystem::path temp_directory_or_system(const std::filesystem::path& preferred);

// Creates the folder (and its parents) if needed and makes sure it is a real
// folder, not a symbolic link, that only its owner may enter: one this call
// creates gets mode 0700, and one of the process's user open to others is
// narrowed to 0700 (refused when it cannot be). A folder of another user is
// left as it is, for the caller to judge.
Result<void> ensure_private_directory(const std::filesystem::path& folder);

// What a path names (followed through links) is neither a regular file nor a
// folder: a FIFO or socket, whose reader waits for a writer, a device, or
// nothing at all. Sources and world files are refused as such.
bool is_special_file(const std::filesystem::file_status& status);

// The path exists and its owner is not the process's effective user.
bool belongs_to_other_user(const std::filesystem::path& path);

// Moves source over target, replacing an existing file, with the data and the
// rename on disk before it returns. Returns 0 or the errno of the failure.
int replace_file_by_move(const std::filesystem::path& source, const std::filesystem::path& target);

// Why the process may not replace the file, as an errno; 0 when it may: it
// may write the file and write into its folder, where the replacement is
// renamed in. A file without any write permission bit counts as read-only
// (EACCES) also for a user the system lets write anything.
int file_replacement_refusal(const std::filesystem::path& file);

// Flushes a file's data to disk; returns 0 or errno.
int sync_file(const std::filesystem::path& file);

// Puts the entries of the file's folder on disk (a rename into it); errors are ignored.
void sync_parent_directory(const std::filesystem::path& file);

// Removes a file or folder tree, ignoring every error.
void remove_quietly(const std::filesystem::path& path) noexcept;

// The output path is one an AtomicOutputFile writes into instead of
// replacing: a device, a FIFO or a socket.
bool is_written_into(const std::filesystem::path& output);

// An output file that appears only whole. A missing path, a regular file or
// a symbolic link gets the output written beside it under a temporary name,
// moved over it only by commit(): a link is replaced itself, what it names is
// never written. A device, a FIFO or a socket is never replaced: the output
// goes to a temporary file of the system temporary folder, and commit() opens
// it as it is and writes the finished bytes into it; until then it is never
// opened, and failures name the temporary file. A folder is refused.
// Destroyed uncommitted, the temporary file is removed, so a failed write
// never destroys an existing output nor opens a FIFO.
class AtomicOutputFile {
public:
    explicit AtomicOutputFile(std::filesystem::path target);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    bool is_open() const { return buffer_.is_open(); }
    std::ostream& stream() { return stream_; }
    const std::filesystem::path& target_path() const { return buffer_.target(); }
    // The target's path (for a device or FIFO, the temporary's until commit
    // opens it) and the system's reason of the first failure of the open, a
    // write or the move ("PATH: No space left on device").
    std::string failure() const { return buffer_.failure_text(); }

    // Flushes and closes the stream, judges it, then moves the file over the
    // target or writes it into the target. On failure the temporary file is
    // removed and the text is failure().
    Result<void> commit();
    // Closes and removes the temporary file without touching the target.
    void discard() noexcept;

private:
    void open_beside();
    void open_through();
    void open_temporary();
    Result<void> failed();
    int finish_through();

    OutputFileBuffer buffer_;
    std::ostream stream_;
    std::filesystem::path temporary_;
    // The output is written into a device or FIFO rather than moved over its path.
    bool writes_through_ = false;
    // That device or FIFO while commit() writes into it; -1 otherwise.
    int through_ = -1;
    EntryLock temporary_lock_;
    bool done_ = false;
};

// A temporary spool file with a unique name, removed when the owner drops it.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates "<folder>/<prefix><pid>-<clock>-<counter><suffix>" for reading and
    // writing, after removing what ended runs left there under `prefix`
    // unless the caller has done so. It holds no lock: writers that keep
    // hundreds of spool files open count one descriptor for each, and the
    // file is judged by its name.
    static Result<SpoolFile> create(const std::filesystem::path& folder, const std::string& prefix,
                                    const std::string& suffix,
                                    LeftoverSweep sweep = LeftoverSweep::before_creating);

    const std::filesystem::path& path() const { return path_; }
    // Its failures name the file and the system's reason (with_write_failure).
    FileStream& stream() { return stream_; }
    const FileStream& stream() const { return stream_; }
    bool valid() const { return !path_.empty(); }
    // Closes and removes the file now; errors are ignored.
    void remove() noexcept;

private:
    std::filesystem::path path_;
    FileStream stream_{std::filesystem::path()};
};

}  // namespace korvel::platform
