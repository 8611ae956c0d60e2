#pragma once
// One thread's encoded palette entries by runtime id, valid for one resolver
// generation. Identifiers below kDirectEntryIds (registries number their
// states from 0 up) index a table; the rest go to a map, so a stray high
// identifier costs one map entry, not a table that long. All entry bytes lie
// in one arena; the entry count and the arena stay within fixed bounds.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace Delvane::detail {

inline constexpr std::uint32_t kDirectEntryIds = 65536;
inline constexpr std::size_t kEntryBytesCacheMaxEntries = 16384;
inline constexpr std::size_t kEntryBytesCacheMaxBytes = 8388608;

class EntryBytesCache {
public:
    // Forgets every entry when the generation differs from the one cached for.
    void follow(std::uint64_t generation);
    // The cached bytes, or an empty span.
    std::span<const std::uint8_t> find(std::uint32_t runtimeId) const {
        if (runtimeId < direct_.size()) return bytesOf(direct_[runtimeId]);
        if (runtimeId < kDirectEntryIds || far_.empty()) return {};
        const auto hit = far_.find(runtimeId);
        return hit == far_.end() ? std::span<const std::uint8_t>{} : bytesOf(hit->second);
    }
    // Keeps a copy of the bytes unless a bound would be passed.
    void store(std::uint32_t runtimeId, std::span<const std::uint8_t> entry);

private:
    // Where an entry lies in the arena; size 0 marks an id with no entry.
    struct Ref {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    std::span<const std::uint8_t> bytesOf(Ref ref) const { return {arena_.data() + ref.offset, ref.size}; }
    Ref& slotFor(std::uint32_t runtimeId);

    std::vector<Ref> direct_;
    std::unordered_map<std::uint32_t, Ref> far_;
    std::vector<std::uint8_t> arena_;
    std::size_t count_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace Delvane::detail
