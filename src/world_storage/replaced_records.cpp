/*
 * Collects records of key bytes, fingerprint and key length in memory and moves them to an
 * append-only file once 1 MiB is pending. A record ends in a trailer of fixed size, so a reader
 * that starts at the end finds the key length first and steps back from record to record. Newest
 * first therefore means the pending bytes, then the file. Without a folder nothing is flushed and
 * the pending bytes are the whole list.
 */
#include "world_storage/replaced_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "nbt/endian_str.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/leftovers.hpp"
#include "platform/leftovers.hpp"
#include "platform/paths.hpp"

namespace Delvane::detail {

namespace {

// Written out in pieces of this size, so memory holds little of a long record list.
constexpr std::size_t kPendingFlushBytes = 1024 * 1024;
// The list's file name: "<prefix><pid>-<n>-<n>.records".
constexpr const char* kRecordsPrefix = "korvel_replaced_";
constexpr const char* kRecordsSuffix = ".records";
// A key is followed by the fingerprint of what was written (a presence
// byte, the hash) and its length, so the list can be read from its end.
constexpr std::size_t kFingerprintBytes = 9;
constexpr std::size_t kLengthBytes = 4;
// 13 bytes: presence at 0, hash at 1 to 8, key length at 9 to 12. A 5-byte key thus takes 18
// bytes.
constexpr std::size_t kTrailerBytes = kFingerprintBytes + kLengthBytes;

void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

// The field order and the little-endian bytes must match what fingerprintAt and u32At read back.
void appendTrailer(std::string& out, ValueFingerprint written, std::uint32_t keyBytes) {
    out.push_back(written.present ? '\1' : '\0');
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((written.hash >> shift) & 0xFFu));
    appendU32(out, keyBytes);
}

std::uint32_t u32At(const char* bytes) {
    return endian::load<std::uint32_t>(bytes, endian::little);
}

ValueFingerprint fingerprintAt(const char* trailer) {
    return {trailer[0] != 0, endian::load<std::uint64_t>(trailer + 1, endian::little)};
}

std::string systemError(const char* what, const std::filesystem::path& file) {
    return std::string(what) + " " + korvel::platform::narrow_path_text(file) + ": " + std::strerror(errno);
}

// write may take fewer bytes than offered, so the rest is offered again. An interrupted call is
// retried; a result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// pread takes its own offset, so reading back does not depend on where the descriptor stands.
// Meeting the end of the file early is a failure too.
bool readAllAt(int fd, std::uint64_t offset, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

ValueFingerprint fingerprintOf(std::optional<std::string_view> value) {
    // A missing value differs from an empty one, which has `present` set.
    if (!value) return {};
    return {true, std::hash<std::string_view>{}(*value)};
}

ReplacedRecords::ReplacedRecords(std::filesystem::path folder, std::uint64_t limitBytes, std::string limitName)
    : folder_(std::move(folder)), limitBytes_(limitBytes), limitName_(std::move(limitName)) {
    // Most placements list too few keys to ever make the file; the lists of
    // killed runs are cleared by every placement that could make one, not
    // only by those that do.
    if (!folder_.empty()) {
        using korvel::platform::LeftoverOwners;
        korvel::platform::remove_leftovers(folder_, kRecordsPrefix, LeftoverOwners::lock_their_entries);
    }
}

ReplacedRecords::~ReplacedRecords() {
    if (fd_ >= 0) ::close(fd_);
    // Tested apart from the descriptor: when the file was made but could not be opened, there is a
    // path to remove and nothing to close.
    if (!file_.empty()) korvel::platform::remove_quietly(file_);
}

std::string ReplacedRecords::keep(std::span<const std::uint8_t> key, ValueFingerprint written) {
    const std::uint64_t recordBytes = key.size() + kTrailerBytes;
    // Counts flushed bytes, pending bytes and the new record with its trailer. With a limit of 100
    // and 90 bytes held, a 5-byte key needs 18 and is refused before anything is appended.
    if (limitBytes_ != 0 && fileBytes_ + pending_.size() + recordBytes > limitBytes_) {
        return "保留被覆盖的世界记录超出 " + limitName_ + " (" + std::to_string(limitBytes_) + " 字节)";
    }
    pending_.append(reinterpret_cast<const char*>(key.data()), key.size());
    appendTrailer(pending_, written, static_cast<std::uint32_t>(key.size()));
    ++count_;
    if (folder_.empty() || pending_.size() < kPendingFlushBytes) return {};
    return flushPending();
}

std::string ReplacedRecords::flushPending() {
    if (fd_ < 0) {
        auto created = korvel::platform::create_exclusive_file(folder_, kRecordsPrefix, kRecordsSuffix,
                                                                korvel::platform::LeftoverSweep::done_by_caller);
        if (!created.ok) return "保留被覆盖的世界记录失败: " + created.error;
        file_ = std::move(created.value.path);
        fileLock_ = std::move(created.value.lock);
        fd_ = ::open(file_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd_ < 0) return "保留被覆盖的世界记录失败: " + systemError("cannot open", file_);
    }
    if (!writeAll(fd_, pending_)) return "保留被覆盖的世界记录失败: " + systemError("cannot write", file_);
    // Only a complete write moves the file's end and empties the buffer. After a failed one the
    // older records still lie below fileBytes_ and the others are still in pending_.
    fileBytes_ += pending_.size();
    pending_.clear();
    return {};
}

std::string ReplacedRecords::visitNewestFirst(const Visitor& visit) {
    std::size_t end = pending_.size();
    // Keys of 5 and then 3 bytes fill 34 bytes. The first trailer starts at 21 and gives length 3,
    // so that key starts at 18; the next trailer starts at 5 and gives length 5, so that key
    // starts at 0 and the loop ends.
    while (end >= kTrailerBytes) {
        const char* trailer = pending_.data() + end - kTrailerBytes;
        const std::size_t keyBytes = u32At(trailer + kFingerprintBytes);
        const std::size_t start = end - kTrailerBytes - keyBytes;
        // The key is a view into pending_, so `visit` must not call keep on this object: an append
        // could move the bytes.
        const std::string error = visit(std::string_view(pending_).substr(start, keyBytes), fingerprintAt(trailer));
        if (!error.empty()) return error;
        end = start;
    }
    return visitFile(visit);
}

std::string ReplacedRecords::visitFile(const Visitor& visit) {
    // Bounded by the bytes known to be written, not by the file's size. Before the first flush
    // this is 0, so the descriptor of -1 is not read.
    std::uint64_t end = fileBytes_;
    std::vector<char> key;
    char trailer[kTrailerBytes];
    while (end >= kTrailerBytes) {
        if (!readAllAt(fd_, end - kTrailerBytes, trailer, kTrailerBytes)) {
            return "读取被覆盖的世界记录失败: " + systemError("cannot read", file_);
        }
        const std::uint64_t keyBytes = u32At(trailer + kFingerprintBytes);
        // Tested before the subtraction below, which is unsigned and would wrap to a huge offset.
        if (keyBytes > end - kTrailerBytes) return "读取被覆盖的世界记录失败: 记录长度不符";
        const std::uint64_t start = end - kTrailerBytes - keyBytes;
        key.resize(static_cast<std::size_t>(keyBytes));
        if (!readAllAt(fd_, start, key.data(), key.size())) {
            return "读取被覆盖的世界记录失败: " + systemError("cannot read", file_);
        }
        // The view lies in a buffer that the next record overwrites, so `visit` must copy a key it
        // wants to keep.
        const std::string error = visit(std::string_view(key.data(), key.size()), fingerprintAt(trailer));
        if (!error.empty()) return error;
        end = start;
    }
    return {};
}

}  // namespace Delvane::detail
