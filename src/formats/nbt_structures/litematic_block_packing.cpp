#include "formats/nbt_structures/litematic_block_packing.hpp"

#include <algorithm>
#include <future>
#include <unordered_set>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "platform/memory_advice.hpp"

namespace korvel {

LitematicPalette::LitematicPalette(const RuntimeRegistry& registry) : registry_(registry) {
    add(registry.air_runtime_id);
}

void LitematicPalette::add(std::uint32_t runtime_id) {
    if (runtime_id < by_runtime_id_.size() ? by_runtime_id_[runtime_id] != kUnseen : large_ids_.count(runtime_id) != 0)
        return;
    std::optional<BlockState> named = find_java_cell_state(registry_, runtime_id);
    if (!named && runtime_id != registry_.air_runtime_id) unnamed_ids_.push_back(runtime_id);
    const std::uint32_t index = add_state(java_block_state_for(registry_, runtime_id));
    if (runtime_id >= kFlatLimit) {
        large_ids_.emplace(runtime_id, index);
        return;
    }
    if (runtime_id >= by_runtime_id_.size()) by_runtime_id_.resize(runtime_id + 1, kUnseen);
    by_runtime_id_[runtime_id] = index;
}

std::uint32_t LitematicPalette::add_state(BlockState state) {
    const auto [key, added] = by_key_.try_emplace(palette_key(state), static_cast<std::uint32_t>(states_.size()));
    if (added) states_.push_back(std::move(state));
    return key->second;
}

namespace {

// An override state not in the palette yet.
constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// Layer 0 of every subchunk of the structure, null where absent, found once
// instead of once per 16 blocks.
class SubchunkLayerTable {
public:
    SubchunkLayerTable(const ChunkDataMap& chunks, const Size& size)
        : columns_x_(chunk_count_x(size)), columns_z_(chunk_count_z(size)) {
        const std::int32_t rows = (size.y + 15) / 16;
        layers_.resize(static_cast<std::size_t>(rows) * columns_z_ * columns_x_);
        std::size_t at = 0;
        for (std::int32_t row = 0; row < rows; ++row)
            for (std::int32_t cz = 0; cz < columns_z_; ++cz)
                for (std::int32_t cx = 0; cx < columns_x_; ++cx)
                    layers_[at++] = chunk_layer_of(chunks, ChunkPos{cx, cz}, row - 4, 0);
    }

    const BlockLayer* at(std::int32_t y, std::int32_t z, std::int32_t cx) const {
        return layers_[(static_cast<std::size_t>(y / 16) * columns_z_ + static_cast<std::size_t>(z / 16)) * columns_x_ +
                       static_cast<std::size_t>(cx)];
    }

private:
    std::int32_t columns_x_;
    std::int32_t columns_z_;
    std::vector<const BlockLayer*> layers_;
};

// Calls visit(ids, count) for the entries [first, last) in file order, a
// stretch of one subchunk row at a time: `ids` points to `count` runtime ids,
// or is null for `count` entries of air.
template <class Visit>
void for_each_entry_run(const SubchunkLayerTable& table, const Size& size, std::uint64_t first, std::uint64_t last,
                        Visit&& visit) {
    const auto row = static_cast<std::uint64_t>(size.x);
    const std::uint64_t plane = row * static_cast<std::uint64_t>(size.z);
    for (std::uint64_t i = first; i < last;) {
        const auto y = static_cast<std::int32_t>(i / plane);
        const auto z = static_cast<std::int32_t>(i % plane / row);
        const std::uint32_t row_start = frame_layer_index(0, static_cast<std::uint32_t>(y % 16), static_cast<std::uint32_t>(z % 16));
        for (auto x = static_cast<std::int32_t>(i % row); x < size.x && i < last;) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({static_cast<std::uint64_t>(16 - x % 16), static_cast<std::uint64_t>(size.x - x), last - i}));
            const BlockLayer* layer = table.at(y, z, x / 16);
            visit(layer != nullptr ? layer->data() + row_start + x % 16 : nullptr, count);
            x += static_cast<std::int32_t>(count);
            i += count;
        }
    }
}

// Per worker: which ids the current unit has listed, by a unit stamp per id.
struct UnitIdMarks {
    std::vector<std::uint32_t> stamps;
    std::unordered_set<std::uint32_t> large;
};

// The runtime ids of entries [first, last) in order of first appearance.
std::vector<std::uint32_t> unit_ids_in_order(const SubchunkLayerTable& table, const Size& size, std::uint32_t air,
                                             std::uint64_t unit, UnitIdMarks& marks) {
    constexpr std::uint32_t kStampLimit = 1u << 22;
    const auto stamp = static_cast<std::uint32_t>(unit + 1);
    marks.large.clear();
    std::vector<std::uint32_t> ids;
    const auto note = [&](std::uint32_t id) {
        if (id >= kStampLimit) {
            if (marks.large.insert(id).second) ids.push_back(id);
            return;
        }
        if (id >= marks.stamps.size()) marks.stamps.resize(id + 1, 0);
        if (marks.stamps[id] == stamp) return;
        marks.stamps[id] = stamp;
        ids.push_back(id);
    };
    const std::uint64_t first = unit * kLitematicUnitEntries;
    const std::uint64_t last = std::min(first + kLitematicUnitEntries, static_cast<std::uint64_t>(saturating_volume(size)));
    for_each_entry_run(table, size, first, last, [&](const std::uint32_t* run, std::uint32_t count) {
        if (run == nullptr) return note(air);
        for (std::uint32_t k = 0; k < count; ++k)
            if (run[k] >= marks.stamps.size() || marks.stamps[run[k]] != stamp) note(run[k]);
    });
    return ids;
}

// Packs the entries of one unit into its words; every unit starts on a word border.
void pack_unit(const SubchunkLayerTable& table, const Size& size, const LitematicPalette& palette, std::uint8_t bits,
               std::uint64_t unit, std::uint64_t* words) {
    const std::uint64_t first = unit * kLitematicUnitEntries;
    const std::uint64_t last = std::min(first + kLitematicUnitEntries, static_cast<std::uint64_t>(saturating_volume(size)));
    std::uint64_t* out = words + first / 64 * bits;
    std::uint64_t word = 0;
    unsigned filled = 0;
    const auto put = [&](std::uint32_t index) {
        word |= std::uint64_t{index} << filled;
        filled += bits;
        if (filled >= 64) {
            *out++ = word;
            filled -= 64;
            word = filled > 0 ? std::uint64_t{index} >> (bits - filled) : 0;
        }
    };
    for_each_entry_run(table, size, first, last, [&](const std::uint32_t* run, std::uint32_t count) {
        if (run == nullptr) {
            for (std::uint32_t k = 0; k < count; ++k) put(0);  // air is the palette's first entry
            return;
        }
        for (std::uint32_t k = 0; k < count; ++k) put(palette.index_of(run[k]));
    });
    if (filled > 0) *out = word;
}

// The entries of one unit whose runtime id is among the sorted `ids`.
std::uint64_t count_unit_ids(const SubchunkLayerTable& table, const Size& size, const std::vector<std::uint32_t>& ids,
                             std::uint64_t unit) {
    const std::uint64_t first = unit * kLitematicUnitEntries;
    const std::uint64_t last = std::min(first + kLitematicUnitEntries, static_cast<std::uint64_t>(saturating_volume(size)));
    std::uint64_t count = 0;
    for_each_entry_run(table, size, first, last, [&](const std::uint32_t* run, std::uint32_t entries) {
        if (run == nullptr) return;
        for (std::uint32_t k = 0; k < entries; ++k) count += std::binary_search(ids.begin(), ids.end(), run[k]) ? 1 : 0;
    });
    return count;
}

// Entry i, written over whatever it held.
void set_litematic_entry(std::vector<std::uint64_t>& words, std::uint8_t bits, std::uint64_t i, std::uint32_t index) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t p = i * bits;
    const auto w = static_cast<std::size_t>(p / 64);
    const auto s = static_cast<unsigned>(p % 64);
    words[w] = (words[w] & ~(mask << s)) | (std::uint64_t{index} << s);
    if (s + bits > 64) {
        const unsigned low = 64 - s;
        words[w + 1] = (words[w + 1] & ~(mask >> low)) | (std::uint64_t{index} >> low);
    }
}

// Runs work(unit, worker) for every unit, on the pool when there is one.
template <class Work>
void for_each_unit(std::uint64_t units, detail::BoundedThreadPool* pool, Work&& work) {
    if (pool == nullptr) {
        for (std::uint64_t unit = 0; unit < units; ++unit) work(unit, std::size_t{0});
        return;
    }
    std::vector<std::future<void>> done;
    done.reserve(static_cast<std::size_t>(units));
    for (std::uint64_t unit = 0; unit < units; ++unit)
        done.push_back(pool->submit_indexed([&work, unit](std::size_t worker) { work(unit, worker); }));
    // Every unit finishes before a failure is passed on: they use the caller's state.
    for (auto& unit : done) unit.wait();
    for (auto& unit : done) unit.get();
}

}  // namespace

// The words take their final size once the palette is known; huge pages are
// asked for before they are first touched, as faulting them in 4 KiB pages
// cost more than filling them.
PackedLitematicBlocks pack_litematic_blocks(const ChunkDataMap& chunks, const RuntimeRegistry& registry,
                                            const Size& size, detail::BoundedThreadPool* pool,
                                            const JavaEntityOverrides& overrides, OutputProgress& progress) {
    const auto volume = static_cast<std::uint64_t>(saturating_volume(size));
    const std::uint64_t units = litematic_unit_count(size);
    const SubchunkLayerTable table(chunks, size);
    std::vector<std::vector<std::uint32_t>> unit_ids(static_cast<std::size_t>(units));
    std::vector<UnitIdMarks> marks(pool != nullptr ? pool->worker_count() : 1);
    for_each_unit(units, pool, [&](std::uint64_t unit, std::size_t worker) {
        unit_ids[unit] = unit_ids_in_order(table, size, registry.air_runtime_id, unit, marks[worker]);
        progress.advance(1);
    });
    marks.clear();
    PackedLitematicBlocks packed{LitematicPalette(registry), {}};
    for (const auto& ids : unit_ids)
        for (const std::uint32_t id : ids) packed.palette.add(id);
    unit_ids.clear();
    // Each state is added where its first place is, so the palette keeps the walk's order.
    std::vector<std::uint32_t> override_indices(overrides.states.size(), kNoIndex);
    for (const JavaEntityOverride& place : overrides.places) {
        std::uint32_t& index = override_indices[place.state];
        if (index == kNoIndex) index = packed.palette.add_state(overrides.state_of(place));
    }
    const std::uint8_t bits = litematic_bits_per_entry(packed.palette.states().size());
    const auto word_count = static_cast<std::size_t>(*litematic_word_count(bits, volume));
    packed.words.reserve(word_count);
    platform::advise_huge_pages(packed.words.data(), word_count * sizeof(std::uint64_t));
    packed.words.resize(word_count);
    for_each_unit(units, pool, [&](std::uint64_t unit, std::size_t) {
        pack_unit(table, size, packed.palette, bits, unit, packed.words.data());
        progress.advance(1);
    });
    // A place's cell is its entry: both count x fastest, then z, then y.
    for (const JavaEntityOverride& place : overrides.places)
        set_litematic_entry(packed.words, bits, place.cell, override_indices[place.state]);
    // Rare, so counted in a walk of its own rather than in every packing.
    if (!packed.palette.unnamed_ids().empty()) {
        std::vector<std::uint32_t> unnamed = packed.palette.unnamed_ids();
        std::sort(unnamed.begin(), unnamed.end());
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(units), 0);
        for_each_unit(units, pool, [&](std::uint64_t unit, std::size_t) {
            counts[unit] = count_unit_ids(table, size, unnamed, unit);
        });
        for (const std::uint64_t count : counts) packed.unnamed_blocks += count;
    }
    return packed;
}

}  // namespace korvel
