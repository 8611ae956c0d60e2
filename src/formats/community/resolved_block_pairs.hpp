#pragma once
// The runtime ids one read of a MessagePack block list has resolved, keyed by
// block name and data element. Files repeat a few hundred pairs millions of
// times, so the probe must cost little for any name: the table is open
// addressed and hashed from the name's length and its first and last eight
// bytes (and the data's), the full texts compared only in the slot found.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/community/msgpack_reader.hpp"

namespace korvel {

class ResolvedBlockPairs {
public:
    explicit ResolvedBlockPairs(std::size_t max_kept) : max_kept_(max_kept) {}

    std::optional<std::uint32_t> find(std::string_view name, const MsgpackScalar& data) const;
    // Keeps the pair's id; past `max_kept` pairs nothing more is kept.
    void keep(std::string_view name, const MsgpackScalar& data, std::uint32_t runtime_id);
    std::size_t size() const { return pairs_.size(); }

private:
    struct Pair {
        std::string name;
        MsgpackScalar data;
        std::uint32_t runtime_id = 0;
    };
    // Probed without touching the pairs: a hash (never 0 once used) and the
    // pair it stands for.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t pair = 0;
    };

    // The pair's slot, else the empty slot where it belongs.
    std::size_t slot_of(std::uint64_t hash, std::string_view name, const MsgpackScalar& data) const;
    void grow();

    std::size_t max_kept_;
    std::vector<Pair> pairs_;
    std::vector<Slot> slots_;  // a power of two in size, at most half used
};

}  // namespace korvel
