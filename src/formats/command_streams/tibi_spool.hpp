#pragma once
// The TIBI reader's temporary spool: a fresh private folder holding the
// decoded file, removed with it when the read ends, and the sequential reader
// of the payload inside. Failures are thrown with their messages.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/command_streams/leb128_step.hpp"
#include "platform/exclusive_file.hpp"

namespace korvel {

// A new, empty folder "korvel_tibi_<clock>_<seed>_<n>" under the option's
// folder (created when missing) or the system's temporary folder, locked.
platform::CreatedEntry create_tibi_spool_dir(const std::filesystem::path& temporary_directory);

// Removes the spool file, then its folder, when it ends, and lets its lock
// go only then; ignores failures.
class TibiSpoolGuard {
public:
    TibiSpoolGuard(platform::CreatedEntry folder, std::filesystem::path file)
        : folder_(std::move(folder.path)), file_(std::move(file)), lock_(std::move(folder.lock)) {}
    ~TibiSpoolGuard();
    TibiSpoolGuard(const TibiSpoolGuard&) = delete;
    TibiSpoolGuard& operator=(const TibiSpoolGuard&) = delete;

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    platform::EntryLock lock_;
};

// Where a table text lies in the spool file.
struct TibiTableEntry {
    std::uint32_t position = 0;
    std::uint32_t length = 0;
};
static_assert(sizeof(TibiTableEntry) == 8, "a table entry is charged 8 bytes");

// Reads the payload (from file position 15) front to back through a 64 KiB buffer.
class TibiSpoolReader {
public:
    TibiSpoolReader(const std::filesystem::path& file, std::uint64_t payload_length);

    std::uint64_t read_tibi_varint(std::string_view label) {
        return read_varint([label] { return std::string(label); });
    }
    // `label()` names the number in a failure; it is built only then.
    template <typename Label>
    std::uint64_t read_varint(Label&& label) {
        // Most numbers are one byte: taken without the step.
        if (read_ < fill_ && offset_ < payload_length_ && static_cast<std::uint8_t>(buffer_[read_]) < 0x80) {
            ++offset_;
            return static_cast<std::uint8_t>(buffer_[read_++]);
        }
        const std::uint64_t start = offset_;
        Leb128Step step;
        for (;;) {
            if (offset_ >= payload_length_) throw_truncated_varint(label(), start);
            if (read_ == fill_) refill();
            ++offset_;
            const Leb128Step::Outcome outcome = step.push(static_cast<std::uint8_t>(buffer_[read_++]));
            if (outcome == Leb128Step::Outcome::done) return step.value();
            if (outcome != Leb128Step::Outcome::more) throw_varint_overflow(label(), start);
        }
    }
    TibiTableEntry read_tibi_table_entry(const std::string& label);

private:
    [[noreturn]] static void throw_truncated_varint(const std::string& label, std::uint64_t start);
    [[noreturn]] static void throw_varint_overflow(const std::string& label, std::uint64_t start);
    void refill();

    std::ifstream file_;
    std::uint64_t payload_length_;
    std::uint64_t offset_ = 0;  // payload offset of buffer_[read_]
    std::vector<char> buffer_;
    std::size_t fill_ = 0;
    std::size_t read_ = 0;
};

// Reads table texts by position through a second stream on the spool.
class TibiTableTextReader {
public:
    explicit TibiTableTextReader(const std::filesystem::path& file);

    // Appends the entry's text to `destination`.
    void read_tibi_table_text(const TibiTableEntry& entry, std::string& destination, std::string_view label);

private:
    std::ifstream file_;
};

}  // namespace korvel
