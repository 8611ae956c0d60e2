#pragma once
// The keys a placement wrote into an existing world, listed in a private
// temporary file (or in memory when no folder is given) within a byte limit,
// so that a failed placement can write back what they held before. The
// former values themselves stay in the database, under a snapshot taken
// before the first write; each key carries the fingerprint of the value
// written, so that what the database holds can be told afterwards.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/entry_lock.hpp"

namespace Delvane::detail {

// A value told apart by a 64-bit hash of its bytes, or a key without one:
// the list keeps no values, and a run compares only its own fingerprints.
struct ValueFingerprint {
    bool present = false;
    std::uint64_t hash = 0;
    bool operator==(const ValueFingerprint&) const = default;
};

// Of the bytes, or of a missing value.
ValueFingerprint fingerprintOf(std::optional<std::string_view> value);

class ReplacedRecords {
public:
    // `folder`: where the file is made on first need; empty: memory only.
    // `limitBytes`: what the list may take, 0 for no limit; `limitName`
    // names that limit in the refusal.
    ReplacedRecords(std::filesystem::path folder, std::uint64_t limitBytes, std::string limitName);
    ~ReplacedRecords();
    ReplacedRecords(const ReplacedRecords&) = delete;
    ReplacedRecords& operator=(const ReplacedRecords&) = delete;

    // Lists a key and what was written there. The error text, else empty;
    // a refused key is not listed.
    std::string keep(std::span<const std::uint8_t> key, ValueFingerprint written = {});

    // The keys, newest first. `visit` answers an error text to stop.
    using Visitor = std::function<std::string(std::string_view key, ValueFingerprint written)>;
    std::string visitNewestFirst(const Visitor& visit);

    std::uint64_t count() const { return count_; }

private:
    std::string flushPending();
    std::string visitFile(const Visitor& visit);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    // Held while the list may be needed: the sweeps of other runs, in any
    // PID namespace, leave the file alone.
    korvel::platform::EntryLock fileLock_;
    int fd_ = -1;
    std::uint64_t fileBytes_ = 0;
    std::uint64_t limitBytes_;
    std::string limitName_;
    std::string pending_;
    std::uint64_t count_ = 0;
};

}  // namespace Delvane::detail
