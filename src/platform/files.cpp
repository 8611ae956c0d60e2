/*
 * Prepares private folders, replaces files by rename and manages outputs and spool files that must
 * not outlive their owner. AtomicOutputFile looks at what its target is, then collects the bytes
 * in a temporary file, either beside the target or in the system temporary folder. Its commit()
 * closes that file and renames it over the target or copies it into the device or FIFO. Success,
 * failure and destruction all end in discard(), which cleans up once. SpoolFile ties a readable
 * and writable temporary to one movable owner in the same spirit.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/diagnostics.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/leftovers.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/write_through.hpp"

namespace fs = std::filesystem;

namespace korvel::platform {

fs::path system_temp_directory() {
    return temporary_directory_variable().value_or(fs::path("/tmp"));
}

fs::path temp_directory_or_system(const fs::path& preferred) {
    return preferred.empty() ? system_temp_directory() : preferred;
}

namespace {

constexpr mode_t kAccessBits = 0777;

// Gives a folder of one's own mode 0700 (a creation mask may also have taken
// the owner's own rights); one of another user is not ours to change.
Result<void> narrow_to_owner(const fs::path& folder, const struct stat& info) {
    // Only the nine access bits are compared: 0755 is narrowed to 0700 and 0600 gains the owner's
    // search right, while 01700 already counts as private.
    if (info.st_uid != ::geteuid() || (info.st_mode & kAccessBits) == kOwnerOnlyFolder) return make_ok();
    if (::chmod(folder.c_str(), kOwnerOnlyFolder) != 0) {
        return make_error("temporary folder cannot be made private: " + narrow_path_text(folder) + ": " +
                          std::strerror(errno));
    }
    return make_ok();
}

}  // namespace

Result<void> ensure_private_directory(const fs::path& folder) {
    struct stat info {};
    // lstat examines the entry itself, so a symbolic link is seen as one rather than as the folder
    // it points to.
    if (::lstat(folder.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return make_error("temporary folder is a symbolic link: " + narrow_path_text(folder));
        if (!S_ISDIR(info.st_mode)) return make_error("temporary folder is not a folder: " + narrow_path_text(folder));
        return narrow_to_owner(folder, info);
    }
    std::error_code ec;
    // An error here is not reported at once: if the parent is still absent, the mkdir below fails
    // and supplies the reason.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    // EEXIST is accepted because another process may have created the name since the first lstat.
    // What stands there now is therefore examined again before it is used.
    if (::mkdir(folder.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
        return make_error("cannot create temporary folder " + narrow_path_text(folder) + ": " + std::strerror(errno));
    }
    if (::lstat(folder.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        return make_error("temporary folder is not a private folder: " + narrow_path_text(folder));
    }
    return narrow_to_owner(folder, info);
}

bool is_special_file(const fs::file_status& status) {
    return !fs::is_regular_file(status) && !fs::is_directory(status);
}

bool belongs_to_other_user(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

int sync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The errno is taken before close, which could overwrite it.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

void sync_parent_directory(const fs::path& file) {
    const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The data is synced before the rename, so that after a crash the target's name cannot lead to
// contents that never reached the disk. The rename swaps the name in one step but works only
// within one file system; across two it fails with EXDEV and the target stays as it was.
int replace_file_by_move(const fs::path& source, const fs::path& target) {
    if (const int rc = sync_file(source); rc != 0) return rc;
    if (::rename(source.c_str(), target.c_str()) != 0) return errno;
    sync_parent_directory(target);
    return 0;
}

int file_replacement_refusal(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return errno;
    // The mode is tested apart from access(), which grants a privileged user nearly everything:
    // 0444 & 0222 is 0 and gives EACCES even for root, while 0644 leaves 0200 and goes on.
    if ((status.st_mode & 0222) == 0) return EACCES;
    if (::access(file.c_str(), W_OK) != 0) return errno;
    return ::access(file.parent_path().c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

void remove_quietly(const fs::path& path) noexcept {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

namespace {
// The temporary of an output written into a device or FIFO, in the system temporary folder.
constexpr const char* kThroughPrefix = "korvel_output_";
// The process's creation mask is taken off this, so with a mask of 022 the output gets 0644, like
// an ordinary new file.
constexpr mode_t kNewFileMode = 0666;

enum class OutputPathKind { replaced, folder, socket, written_into };

// A missing path, a file and a link (itself, not what it names) are replaced.
OutputPathKind output_path_kind(const fs::path& output) {
    struct stat info {};
    // Any failure of lstat counts as a replaceable path; creating the temporary beside it then
    // meets the real obstacle, such as a missing folder, and reports it.
    if (::lstat(output.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        return OutputPathKind::replaced;
    }
    if (S_ISDIR(info.st_mode)) return OutputPathKind::folder;
    return S_ISSOCK(info.st_mode) ? OutputPathKind::socket : OutputPathKind::written_into;
}
}  // namespace

bool is_written_into(const fs::path& output) {
    const OutputPathKind kind = output_path_kind(output);
    return kind == OutputPathKind::written_into || kind == OutputPathKind::socket;
}

AtomicOutputFile::AtomicOutputFile(fs::path target) : buffer_(std::move(target)), stream_(&buffer_) {
    switch (output_path_kind(target_path())) {
        case OutputPathKind::replaced: open_beside(); break;
        case OutputPathKind::folder: buffer_.keep_failure(EISDIR); break;
        // Refused at once, as its open would be, rather than after the conversion.
        case OutputPathKind::socket: buffer_.keep_failure(ENXIO); break;
        case OutputPathKind::written_into: open_through(); break;
    }
    // A constructor cannot return an error, so the stream is marked bad: writes do nothing, and
    // commit() ends in failure with the reason kept in the buffer.
    if (!is_open()) stream_.setstate(std::ios::badbit);
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::open_beside() {
    const fs::path folder = target_path().parent_path();
    const std::string prefix = sibling_name_prefix(".", target_path().filename().string(), ".korvel_part-");
    // The sweep judges by process id, the default, because the file made below is never locked.
    // The temporary shares the target's folder, which lets commit() rename it into place.
    remove_leftovers(folder, prefix);
    temporary_ = folder / unique_name(prefix);
    // Made here rather than by the stream, so that the system's reason of a
    // failure is at hand and a name planted meanwhile is never followed.
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        buffer_.keep_failure(errno);
        // Nothing was created, so the name is forgotten; otherwise discard() would delete an entry
        // belonging to someone else, for instance after EEXIST.
        temporary_.clear();
        return;
    }
    ::close(fd);
    open_temporary();
}

// The device or FIFO itself is opened only by commit(), once the output is
// whole: opening a FIFO waits for its reader, which must not wait for a
// conversion that may fail. Until then failures are the temporary's own.
void AtomicOutputFile::open_through() {
    writes_through_ = true;
    const fs::path folder = system_temp_directory();
    // Until the temporary has a name, a failure can only be told of its folder; once created, the
    // file itself is named.
    buffer_.name_in_failures(folder);
    Result<CreatedEntry> created = create_exclusive_file(folder, kThroughPrefix, ".tmp");
    if (!created.ok) {
        buffer_.keep_failure(created.error);
        return;
    }
    temporary_ = std::move(created.value.path);
    // Held as a member until discard(), so sweeps by other processes pass the file over while the
    // output is still being written.
    temporary_lock_ = std::move(created.value.lock);
    buffer_.name_in_failures(temporary_);
    open_temporary();
}

void AtomicOutputFile::open_temporary() {
    // The library's open may fail without setting errno. Clearing it first keeps an older,
    // unrelated code from being recorded as the reason.
    errno = 0;
    if (buffer_.open(temporary_, std::ios::out | std::ios::binary | std::ios::trunc) == nullptr && errno != 0) {
        buffer_.keep_failure(errno);
    }
}

// Setting done_ first makes later calls, including the destructor's after commit(), do nothing.
// The lock goes last, after the file is removed, so no sweep can claim the entry in between.
void AtomicOutputFile::discard() noexcept {
    if (done_) return;
    done_ = true;
    if (buffer_.is_open()) buffer_.close();
    if (through_ >= 0) ::close(through_);
    through_ = -1;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
    temporary_lock_.release();
}

Result<void> AtomicOutputFile::failed() {
    discard();
    return make_error(failure());
}

// Opens the device or FIFO, writes the finished temporary into it and
// closes it; 0 or errno. Failures from here on are the target's.
int AtomicOutputFile::finish_through() {
    buffer_.name_in_failures(target_path());
    through_ = ::open(target_path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (through_ < 0) return errno;
    int code = copy_file_into(temporary_, through_);
    // A failed close counts only if the copy succeeded, so the earlier error is the one reported.
    if (::close(through_) != 0 && code == 0) code = errno;
    through_ = -1;
    return code;
}

Result<void> AtomicOutputFile::commit() {
    if (done_) return make_error(narrow_path_text(target_path()) + ": output already finished");
    // Flushing comes before the state is read, so an error in the last buffered bytes still shows.
    // close_output() stands first in the condition below and so runs even when the stream is
    // already bad.
    stream_.flush();
    const bool written = stream_.good();
    if (!buffer_.close_output() || !written) return failed();
    const bool through = writes_through_;
    const int code = through ? finish_through() : replace_file_by_move(temporary_, target_path());
    if (code != 0) {
        buffer_.keep_failure(code);
        return failed();
    }
    // After a rename the temporary's name no longer belongs to this object, so discard() must not
    // remove it. A copied temporary keeps its name and is deleted there.
    if (!through) temporary_.clear();  // it is the target now
    discard();
    return make_ok();
}

SpoolFile::~SpoolFile() { remove(); }

SpoolFile::SpoolFile(SpoolFile&& other) noexcept : path_(std::move(other.path_)), stream_(std::move(other.stream_)) {
    // A moved-from path has no guaranteed value. Clearing it makes valid() false and stops the old
    // object's destructor from deleting the file now owned by the new one.
    other.path_.clear();
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is deleted first; once its path is overwritten, nothing would
        // remove it.
        remove();
        path_ = std::move(other.path_);
        stream_ = std::move(other.stream_);
        other.path_.clear();
    }
    return *this;
}

Result<SpoolFile> SpoolFile::create(const fs::path& folder, const std::string& prefix, const std::string& suffix,
                                    LeftoverSweep sweep) {
    Result<CreatedEntry> created = create_exclusive_file(folder, prefix, suffix, sweep);
    if (!created.ok) return forward_error<SpoolFile>(created);
    SpoolFile spool;
    // The path is stored before the stream is opened, so if that open fails, the destructor of
    // spool removes the file just created.
    spool.path_ = std::move(created.value.path);
    spool.stream_ = FileStream(spool.path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!spool.stream_.is_open()) {
        return make_failure<SpoolFile>(with_write_failure("cannot open spool file", spool.stream_));
    }
    return make_value(std::move(spool));
}

// The path is cleared after removal, so a repeated call, or the destructor later, finds nothing to
// do.
void SpoolFile::remove() noexcept {
    if (stream_.is_open()) stream_.close();
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove(path_, ec);
        path_.clear();
    }
}

}  // namespace korvel::platform
