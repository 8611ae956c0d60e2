#pragma once
// The game's item names for Java item ids, and what a context's item
// conversions left out for want of a Bedrock form. Each context's block
// resolver holds one; conversions reach the one of their call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvel {

// A Bedrock item: its namespaced name and the data value that picks a variant
// of it (a bed's colour), 0 for most items.
struct BedrockItemKind {
    std::string name;
    std::int16_t data = 0;
};

// Java item ids without their namespace to the game's items; filled once, then read only.
class JavaItemTable {
public:
    void add(std::string java_id, BedrockItemKind kind);
    const BedrockItemKind* find(std::string_view java_id) const;
    std::size_t size() const { return kinds_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, BedrockItemKind, TextHash, std::equal_to<>> kinds_;
};

class JavaItemConversion {
public:
    // The conversion of the context bound to the calling thread; an unbound
    // thread's has no table, and items keep their Java ids.
    static JavaItemConversion& current();

    void install(std::shared_ptr<const JavaItemTable> table);
    std::shared_ptr<const JavaItemTable> table() const;

    // Pieces of item data left out because the game has no form for them.
    void count_left_out(std::uint64_t pieces) { left_out_.fetch_add(pieces, std::memory_order_relaxed); }
    std::uint64_t left_out() const { return left_out_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const JavaItemTable> table_;
    std::atomic<std::uint64_t> left_out_{0};
};

// What the calling thread's context left out of items from its creation to
// the end of the run that created this; a run records it in its profile.
class LeftOutItemTally {
public:
    LeftOutItemTally() : start_(JavaItemConversion::current().left_out()) {}
    std::uint64_t since_start() const { return JavaItemConversion::current().left_out() - start_; }

private:
    std::uint64_t start_;
};

}  // namespace korvel
