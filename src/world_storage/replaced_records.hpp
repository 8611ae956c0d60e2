#pragma once
// The records a placement overwrote in an existing world, as they were: each
// key with its former value, or the fact that it was absent. Kept in a private
// temporary file (or in memory when no folder is given) within a byte limit,
// so that a failed placement can write them back. Read newest first: a key
// written twice keeps its oldest former value last, so writing the records
// back in that order restores the world as it was before the first write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Delvane::detail {

class ReplacedRecords {
public:
    // `folder`: where the file is made on first need; empty: memory only.
    // `limitBytes`: what the records may take, 0 for no limit; `limitName`
    // names that limit in the refusal.
    ReplacedRecords(std::filesystem::path folder, std::uint64_t limitBytes, std::string limitName);
    ~ReplacedRecords();
    ReplacedRecords(const ReplacedRecords&) = delete;
    ReplacedRecords& operator=(const ReplacedRecords&) = delete;

    // The error text, else empty; a refused record is not kept.
    std::string keep(std::span<const std::uint8_t> key, const std::optional<std::string_view>& former);

    // The records, newest first. `visit` answers an error text to stop.
    using Visitor = std::function<std::string(std::string_view key, const std::optional<std::string_view>& former)>;
    std::string visitNewestFirst(const Visitor& visit);

    std::uint64_t count() const { return count_; }

private:
    std::string flushPending();
    std::string visitFile(const Visitor& visit);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    int fd_ = -1;
    std::uint64_t fileBytes_ = 0;
    std::uint64_t limitBytes_;
    std::string limitName_;
    std::string pending_;
    std::uint64_t count_ = 0;
};

}  // namespace Delvane::detail
