/*
 * Buffers command lines for the writer's tasks and joins the finished outputs into one stream. The
 * append calls fill a staging block, which drains to the direct stream, to the in-memory text or,
 * once that text would pass its limit, to a spool file. The first failure is sticky: later appends
 * do nothing, and finish reports it. finish must come last, as it drains the remaining bytes and
 * gives the text away. merge_task_output then copies a text or spool file to the output, and the
 * caller's order of merging sets the order of the lines.
 */
#include "formats/mcfunction/mcfunction_task_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/output_file_buffer.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Far above kIntegerRoom, so a drained staging block has room for an integer whatever size was
// asked for.
constexpr std::size_t kMinimumStaging = 4096;
// The longest int64 text, -9223372036854775808, takes 20 characters.
constexpr std::size_t kIntegerRoom = 24;
constexpr std::size_t kWritePieceBytes = std::size_t{1} << 18;
constexpr const char* kSpoolLimitText = "MCFunction writer 临时 spool 超过 temporary_file_limit_bytes";

}  // namespace

std::string TextRecycler::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.empty()) return std::string();
    std::string text = std::move(texts_.back());
    texts_.pop_back();
    return text;
}

void TextRecycler::give(std::string text) {
    // Clearing keeps the capacity, which is what the next take() gains from, and needs no lock
    // because the text is still local.
    text.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(std::move(text));
}

TaskBuffer::TaskBuffer(fs::path spool_path, std::uint64_t text_limit, std::size_t staging_size, bool allow_spool,
                       std::uint64_t spool_limit, std::string text)
    : spool_path_(std::move(spool_path)),
      staging_(std::max(staging_size, kMinimumStaging)),
      text_(std::move(text)),
      text_limit_(std::max<std::uint64_t>(text_limit, kMinimumStaging)),
      spool_buffer_(std::max(staging_size, kMinimumStaging)),
      spool_(spool_path_),
      allow_spool_(allow_spool),
      spool_limit_(spool_limit) {
    // A recycled text arrives with its capacity; the reserve matters only when that is smaller.
    // The spool file is not opened here but on the first drain that needs it.
    text_.clear();
    text_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(staging_size, text_limit_)));
}

// Only the address of the stream is kept, so it must outlive the buffer. The empty spool path is
// never opened, since drain returns before that step.
TaskBuffer::TaskBuffer(std::ostream& direct, std::size_t staging_size)
    : direct_(&direct), staging_(std::max(staging_size, kMinimumStaging)), spool_(fs::path()) {}

void TaskBuffer::drain_staging() {
    if (!failed_ && used_ > 0 && !drain(staging_.data(), used_)) failed_ = true;
    // Reset after a failure too: the staged bytes are dropped, and failed_ keeps the loss from
    // passing for success.
    used_ = 0;
}

void TaskBuffer::append(std::string_view bytes) {
    while (!failed_ && !bytes.empty()) {
        if (free_bytes() == 0) {
            drain_staging();
            continue;
        }
        // Text longer than the block goes through in parts: 10000 bytes into an empty block of
        // 4096 are copied as 4096, 4096 and 1808, with a drain between them.
        const std::size_t n = std::min(free_bytes(), bytes.size());
        std::memcpy(staging_.data() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void TaskBuffer::append_byte(char byte) {
    if (failed_) return;
    if (free_bytes() == 0) drain_staging();
    if (!failed_) staging_[used_++] = byte;
}

void TaskBuffer::append_int(std::int64_t value) {
    if (failed_) return;
    // Drains early rather than splitting a number, so the copy below needs no further bounds
    // check.
    if (free_bytes() < kIntegerRoom) drain_staging();
    if (failed_) return;
    const std::string digits = std::to_string(value);
    std::memcpy(staging_.data() + used_, digits.data(), digits.size());
    used_ += digits.size();
}

// Writes a line such as "fill ~0 ~0 ~0 ~4 ~2 ~4 minecraft:stone". The state text goes in as given,
// so a line break inside it would start another command.
void TaskBuffer::append_fill_command(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1,
                                     std::int64_t y1, std::int64_t z1, std::string_view state_text) {
    append("fill ");
    for (const std::int64_t v : {x0, y0, z0, x1, y1, z1}) {
        append_byte('~');
        append_int(v);
        append_byte(' ');
    }
    append(state_text);
    append_byte('\n');
}

void TaskBuffer::append_setblock_command(std::int64_t x, std::int64_t y, std::int64_t z, std::string_view state_text) {
    append("setblock ");
    for (const std::int64_t v : {x, y, z}) {
        append_byte('~');
        append_int(v);
        append_byte(' ');
    }
    append(state_text);
    append_byte('\n');
}

bool TaskBuffer::drain(const char* bytes, std::size_t count) {
    if (direct_ != nullptr) {
        direct_->write(bytes, static_cast<std::streamsize>(count));
        return direct_->good();
    }
    // The min keeps the unsigned subtraction from wrapping. With a limit of 4096 and 3000 bytes
    // held, 1096 more still fit and 1097 open the spool. Once it is open, memory is not used
    // again, which keeps the bytes in order.
    if (!spool_.is_open() && text_limit_ - std::min<std::uint64_t>(text_.size(), text_limit_) >= count) {
        text_.append(bytes, count);
        return true;
    }
    if (!open_spool()) return false;
    // Zero means no limit. Comparing the remaining room avoids a sum that could overflow: with a
    // limit of 10000 and 8192 written, 1808 bytes pass and 1809 fail.
    if (spool_limit_ != 0 && spool_limit_ - std::min(spool_bytes_, spool_limit_) < count) {
        error_ = kSpoolLimitText;
        return false;
    }
    spool_.write(bytes, static_cast<std::streamsize>(count));
    // error_ stays empty here, which makes failure() report the stream's own reason instead of a
    // limit.
    if (!spool_.good()) return false;
    spool_bytes_ += count;
    return true;
}

bool TaskBuffer::open_spool() {
    if (spool_.is_open()) return true;
    if (!allow_spool_) {
        error_ = "capability error: MCFunction writer 命令缓冲超过 soft_memory_budget，且 allow_temporary_spool=false";
        return false;
    }
    if (spool_path_.empty()) {
        error_ = "MCFunction writer 无法创建受控临时 spool 路径";
        return false;
    }
    // Given before the open, since file streams may ignore a buffer set later. spool_buffer_ is
    // declared ahead of spool_ and so is destroyed after it.
    spool_.use_buffer(spool_buffer_.data(), static_cast<std::streamsize>(spool_buffer_.size()));
    if (!spool_.open(std::ios::binary | std::ios::out | std::ios::trunc)) return false;
    // The text moved out of memory counts towards the limit as well. When it alone is too large,
    // the file just created is removed again.
    if (spool_limit_ != 0 && spool_limit_ < text_.size()) {
        error_ = kSpoolLimitText;
        spool_.close();
        std::error_code ignored;
        fs::remove(spool_path_, ignored);
        return false;
    }
    // The earlier text goes in first, so the file holds the task's bytes from the beginning.
    spool_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    if (!spool_.good()) return false;
    spool_bytes_ = text_.size();
    // The swap releases the memory, where clear() would keep the capacity for the rest of the
    // task.
    std::string().swap(text_);
    return true;
}

std::string TaskBuffer::failure(std::string text) const {
    if (!error_.empty()) return text + ": " + error_;
    const std::ostream& written = direct_ != nullptr ? *direct_ : static_cast<const std::ostream&>(spool_);
    return platform::with_write_failure(std::move(text), written);
}

Result<TaskOutput> TaskBuffer::finish() {
    drain_staging();
    // A limit message stands alone; a stream failure gets the leading text and the reason from
    // failure().
    if (failed_) return make_failure<TaskOutput>(error_.empty() ? failure("MCFunction writer 写入任务缓冲失败") : error_);
    if (direct_ != nullptr) {
        if (!direct_->good()) {
            return make_failure<TaskOutput>(platform::with_write_failure("MCFunction writer 写入输出文件失败", *direct_));
        }
        return make_value(TaskOutput{});
    }
    if (spool_.is_open()) {
        // Closing writes out what the stream still buffers, so it can fail although the earlier
        // writes succeeded.
        if (!spool_.close()) return make_failure<TaskOutput>(failure("MCFunction writer 关闭临时文件失败"));
        return make_value(TaskOutput{std::string(), spool_path_});
    }
    return make_value(TaskOutput{std::move(text_), fs::path()});
}

Result<void> merge_task_output(std::size_t index, std::future<Result<TaskOutput>>& future, std::ostream& output,
                               std::vector<char>& copy_buffer, TextRecycler* recycler) {
    Result<TaskOutput> done;
    try {
        // get() waits for the task and rethrows what it threw, which becomes an error naming the
        // task.
        done = future.get();
    } catch (const std::exception& e) {
        return make_error("MCFunction writer 并行任务 " + std::to_string(index) + " 异常: " + e.what());
    }
    if (!done.ok) return forward_error<void>(done);
    if (!done.value.text.empty()) {
        // In pieces: one write of a whole task text copies into the page cache several times slower.
        const std::string& text = done.value.text;
        // Pieces are 262144 bytes: a text of 600000 is written as 262144, 262144 and 75712. A
        // failed write ends the loop and is reported by the check at the end.
        for (std::size_t at = 0; at < text.size() && output.good(); at += kWritePieceBytes) {
            output.write(text.data() + at, static_cast<std::streamsize>(std::min(kWritePieceBytes, text.size() - at)));
        }
        if (recycler != nullptr) recycler->give(std::move(done.value.text));
    } else if (!done.value.spool_path.empty()) {
        const fs::path& spool = done.value.spool_path;
        std::ifstream in(spool, std::ios::binary);
        if (!in.is_open()) return make_error("MCFunction writer 无法读取临时文件: " + platform::narrow_path_text(spool));
        while (in) {
            // copy_buffer must not be empty, or the read would take nothing and never reach the
            // end. The last read usually falls short and fails the stream, so gcount() decides how
            // much is written.
            in.read(copy_buffer.data(), static_cast<std::streamsize>(copy_buffer.size()));
            const auto got = in.gcount();
            if (got > 0) output.write(copy_buffer.data(), got);
        }
        // The loop ends on a read error as well as at the end of the file; only the latter sets
        // eof.
        if (!in.eof()) return make_error("MCFunction writer 读取临时文件失败: " + platform::narrow_path_text(spool));
        // Closed first, because Windows may refuse to remove a file that is still open.
        in.close();
        std::error_code ignored;
        fs::remove(spool, ignored);
    }
    if (!output.good()) return make_error(platform::with_write_failure("写入 MCFunction 文件失败", output));
    return make_ok();
}

ScopedSpoolDir::~ScopedSpoolDir() { remove(); }

ScopedSpoolDir& ScopedSpoolDir::operator=(ScopedSpoolDir&& other) noexcept {
    if (this != &other) {
        // The folder held so far has to go before its path is overwritten, or nothing would
        // remember to remove it.
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        // A moved-from path has no guaranteed value; clearing it keeps the other object's
        // destructor from removing the folder now owned here.
        other.path_.clear();
    }
    return *this;
}

void ScopedSpoolDir::remove() noexcept {
    // Covers default-constructed, moved-from and already removed objects.
    if (path_.empty()) return;
    // A virus scanner or an open handle may hold an entry for a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (!ec) break;
    }
    // Cleared even when the attempts failed, so removal is not tried again later. The lock goes
    // last, after the work on the folder is over.
    path_.clear();
    lock_.release();
}

Result<platform::CreatedEntry> create_mcfunction_spool_dir(const fs::path& output, const fs::path& temporary_directory) {
    fs::path base;
    std::error_code ec;
    if (!temporary_directory.empty()) {
        // A folder that already exists is no error here.
        fs::create_directories(temporary_directory, ec);
        if (ec) return make_failure<platform::CreatedEntry>("MCFunction writer 临时目录不可用: " + ec.message());
        if (!fs::is_directory(temporary_directory, ec)) {
            return make_failure<platform::CreatedEntry>("MCFunction writer 临时目录不可用: " + platform::narrow_path_text(temporary_directory));
        }
        base = temporary_directory;
    } else if (const fs::path parent = output.parent_path();
               !parent.empty() && fs::is_directory(parent, ec) && !platform::is_written_into(output)) {
        base = parent;
    } else {
        // Also reached for a bare file name such as "out.mcfunction", whose parent path is empty.
        base = platform::system_temp_directory();
    }
    // The folder carries our process id, so that a later call removes what a killed run left.
    constexpr const char* kSpoolPrefix = ".korvel_mcfunction_";
    Result<platform::CreatedEntry> folder = platform::create_exclusive_folder(base, kSpoolPrefix);
    if (!folder.ok) return forward_error<platform::CreatedEntry>(folder, "MCFunction writer 无法创建临时目录: ");
    return folder;
}

}  // namespace korvel
