#pragma once
// Where the MCFunction writer's tasks put their lines: a fixed staging buffer
// that drains into an in-memory text and, past the task's share of the
// memory budget, into a spool file of its own; or, for the sequential writer,
// straight into the output stream. Also the per-write spool folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exclusive_file.hpp"
#include "platform/output_file_buffer.hpp"
#include "platform/result.hpp"

namespace korvel {

// A task's output: its text, or the spool file holding it; both empty for a direct buffer.
struct TaskOutput {
    std::string text;
    std::filesystem::path spool_path;
};

// Texts of merged tasks kept with their capacity for later tasks, so a task
// does not grow and fault in fresh memory for every batch. It never holds
// more texts than were in flight at once.
class TextRecycler {
public:
    // An empty text, with the capacity of an earlier one where there is one.
    std::string take();
    void give(std::string text);

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

class TaskBuffer {
public:
    // Task form; `text` lends its capacity to the task's in-memory text.
    TaskBuffer(std::filesystem::path spool_path, std::uint64_t text_limit, std::size_t staging_size, bool allow_spool,
               std::uint64_t spool_limit, std::string text = std::string());
    // Direct form: everything drains into the stream.
    TaskBuffer(std::ostream& direct, std::size_t staging_size);
    TaskBuffer(const TaskBuffer&) = delete;
    TaskBuffer& operator=(const TaskBuffer&) = delete;

    void append(std::string_view bytes);
    void append_byte(char byte);
    void append_int(std::int64_t value);

    void append_fill_command(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1, std::int64_t y1,
                             std::int64_t z1, std::string_view state_text);
    void append_setblock_command(std::int64_t x, std::int64_t y, std::int64_t z, std::string_view state_text);

    bool failed() const { return failed_; }
    // `text`, then what the failure is put down to: the buffer's own reason
    // (a limit), or the file written and the system's reason.
    std::string failure(std::string text) const;
    Result<TaskOutput> finish();

private:
    bool drain(const char* bytes, std::size_t count);
    bool open_spool();
    void drain_staging();
    std::size_t free_bytes() const { return staging_.size() - used_; }

    std::ostream* direct_ = nullptr;
    std::filesystem::path spool_path_;
    std::vector<char> staging_;
    std::size_t used_ = 0;
    std::string text_;
    std::uint64_t text_limit_ = 0;
    std::vector<char> spool_buffer_;
    platform::FileStream spool_;
    bool allow_spool_ = false;
    std::uint64_t spool_limit_ = 0;
    std::uint64_t spool_bytes_ = 0;
    std::string error_;
    bool failed_ = false;
};

// Appends the output of the oldest finished task (`future`, task `index`) to
// the output stream, copying and removing its spool file where it has one;
// a written text goes back to `recycler` when there is one.
Result<void> merge_task_output(std::size_t index, std::future<Result<TaskOutput>>& future, std::ostream& output,
                               std::vector<char>& copy_buffer, TextRecycler* recycler = nullptr);

// Owns the spool folder of one write and removes it with its content.
class ScopedSpoolDir {
public:
    ScopedSpoolDir() = default;
    explicit ScopedSpoolDir(platform::CreatedEntry folder)
        : path_(std::move(folder.path)), lock_(std::move(folder.lock)) {}
    ~ScopedSpoolDir();
    ScopedSpoolDir(ScopedSpoolDir&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
        other.path_.clear();
    }
    ScopedSpoolDir& operator=(ScopedSpoolDir&& other) noexcept;
    ScopedSpoolDir(const ScopedSpoolDir&) = delete;
    ScopedSpoolDir& operator=(const ScopedSpoolDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;
    std::filesystem::path path_;
    // Held until the folder is removed, so no other run's sweep takes it.
    platform::EntryLock lock_;
};

// ".korvel_mcfunction_<clock>_<attempt>" under the temporary folder option,
// else beside the output (not beside a device or FIFO written into), else in
// the system's temporary folder.
Result<platform::CreatedEntry> create_mcfunction_spool_dir(const std::filesystem::path& output,
                                                           const std::filesystem::path& temporary_directory);

}  // namespace korvel
