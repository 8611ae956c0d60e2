#pragma once
// 64-bit FNV-1a over a text's bytes, and the bounded block-text caches of the
// command-script readers keyed by it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvel {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnv1a64Prime = 1099511628211ull;

constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnv1a64Prime;
    }
    return hash;
}

// Transparent, so a cache is probed with a view of the line without a copy.
struct Fnv1a64Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(fnv1a_64(text)); }
};

// Block text -> runtime identifier. Room for 1,024 texts up front; past
// 65,536 texts new ones are still resolved but no longer kept, so a hostile
// script cannot grow a cache without bound.
class BlockTextCache {
public:
    static constexpr std::size_t kInitialReserve = 1024;
    static constexpr std::size_t kMaxEntries = 65536;

    BlockTextCache() { entries_.reserve(kInitialReserve); }

    const std::uint32_t* find(std::string_view text) const {
        const auto found = entries_.find(text);
        return found == entries_.end() ? nullptr : &found->second;
    }
    void remember(std::string_view text, std::uint32_t runtime_id) {
        if (entries_.size() < kMaxEntries) entries_.emplace(std::string(text), runtime_id);
    }
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::uint32_t, Fnv1a64Hash, std::equal_to<>> entries_;
};

}  // namespace korvel
