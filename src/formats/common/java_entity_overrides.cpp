#include "formats/common/java_entity_overrides.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "blocks/java_entity_state.hpp"
#include "formats/common/block_entities_by_chunk.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/common/held_block_entities.hpp"
#include "nbt/tree_footprint.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"

namespace korvel {
namespace {

// The columns beside one chunk that its chests' partners can stand in, apart from those in its own row.
constexpr std::size_t kColumnsKept = 2;

std::optional<nbt::tag_compound> bedrock_entity_of(const std::vector<std::uint8_t>& bytes) {
    try {
        return block_entity_for_bedrock(std::move(*le_bytes_to_compound(bytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Layer-0 blocks at structure positions: from the writer's chunks or, for a
// column they lack (a chest's partner across the chunk row a writer has not
// read yet), from the structure. Partners lie one step away, so one chunk's
// entities read at most two such columns; no more are kept at once, and none
// past the chunk, so memory stays near the writer's own.
class BlocksAround {
public:
    BlocksAround(const ChunkDataMap& chunks, const IStructure& structure, const RuntimeRegistry& registry)
        : chunks_(chunks), structure_(structure), registry_(registry), size_(structure.size()) {}

    std::uint32_t at(std::int64_t x, std::int64_t y, std::int64_t z) {
        if (x < 0 || x >= size_.x || y < 0 || y >= size_.y || z < 0 || z >= size_.z) return registry_.air_runtime_id;
        const ChunkData* column = column_at(ChunkPos{static_cast<std::int32_t>(x / 16), static_cast<std::int32_t>(z / 16)});
        if (column == nullptr) return registry_.air_runtime_id;
        return subchunk_block_at(*column, registry_, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                 static_cast<std::int32_t>(z));
    }

    void forget_read_columns() { read_.clear(); }

private:
    const ChunkData* column_at(ChunkPos pos) {
        if (const auto found = chunks_.find(pos); found != chunks_.end()) return &found->second;
        auto read = read_.find(pos);
        if (read == read_.end()) {
            if (read_.size() == kColumnsKept) read_.clear();
            Result<ChunkDataMap> chunks = structure_.get_chunks_primary_layer(std::span<const ChunkPos>(&pos, 1));
            if (!chunks.ok) chunks.value.clear();
            read = read_.emplace(pos, std::move(chunks.value)).first;
        }
        const auto column = read->second.find(pos);
        return column != read->second.end() ? &column->second : nullptr;
    }

    const ChunkDataMap& chunks_;
    const IStructure& structure_;
    const RuntimeRegistry& registry_;
    const Size size_;
    std::unordered_map<ChunkPos, ChunkDataMap, ChunkPosHash> read_;
};

// The places whose entities are asked for: those holding a wanted block,
// looked up in the writer's blocks.
class WantedPlaces {
public:
    WantedPlaces(const WantedEntityBlocks& blocks, const ChunkDataMap& chunks, BlocksAround& around, const Size& size)
        : blocks_(blocks), chunks_(chunks), around_(around), size_(size) {}

    // Whether the column may hold one; one the chunks lack is looked at place by place.
    bool in_column(ChunkPos pos) const {
        const auto column = chunks_.find(pos);
        if (column == chunks_.end()) return true;
        const auto wanted = [&](std::uint32_t id) { return blocks_.contains(id); };
        return std::any_of(column->second.subchunks.begin(), column->second.subchunks.end(), [&](const auto& subchunk) {
            return std::any_of(subchunk.second.layers[0].begin(), subchunk.second.layers[0].end(), wanted);
        });
    }

    // Whether the place, named as in a column's entity list, holds one.
    bool at(ChunkPos chunk, const BlockPos& local) {
        const std::optional<BlockPos> place = structure_position_of(chunk, BlockEntity{local, {}}, size_);
        return place && blocks_.contains(around_.at(place->x, place->y, place->z));
    }

private:
    const WantedEntityBlocks& blocks_;
    const ChunkDataMap& chunks_;
    BlocksAround& around_;
    const Size size_;
};

// Batches held at once: the one walked and those before and after it.
constexpr std::uint64_t kBatchesHeld = 3;

// Block entities in Bedrock form at structure positions, read from the
// structure a batch of the writer's columns at a time: runs of its positions
// one line of the walk long where `bytes` allow, so a column's neighbours
// along the walk lie in its batch or the one before or after, which alone are
// kept beside it. A neighbour outside them (a writer that walks one row, a
// batch shorter than a line) is read on its own and forgotten once the walk
// leaves its side. Each column is indexed by position when read. Given
// `wanted`, only its places are asked for.
class EntitiesAround {
public:
    EntitiesAround(const IStructure& structure, std::span<const ChunkPos> positions, std::uint64_t bytes,
                   WantedPlaces* wanted)
        : structure_(structure),
          size_(structure.size()),
          positions_(positions),
          wanted_(wanted),
          bytes_(bytes),
          batch_length_(batch_length_of(
              positions, columns_per_request(EntitySource{size_, structure.holds_its_block_entities()}, bytes / kBatchesHeld))) {}

    // The entities listed in the column at `index` of the positions; none when
    // the structure fails to give them (see failure()).
    const std::vector<BlockEntity>* move_to(std::size_t index) {
        const ChunkPos pos = positions_[index];
        const std::size_t batch = index / batch_length_;
        std::erase_if(alone_, [&](const auto& held) { return !beside_or_at(held.first, pos) && forget(held.second); });
        if (batch != batch_) {
            std::erase_if(columns_, [&](const auto& held) {
                return (held.second.batch + 1 < batch || held.second.batch > batch + 1) && forget(held.second);
            });
            batch_ = batch;
        }
        read_batch(batch);
        read_batch(batch + 1);
        const IndexedColumn& column = column_at(pos);
        return column.read ? &column.list : nullptr;
    }

    // The structure's error for the column last moved to.
    const std::string& failure() const { return failure_; }
    // Whether a column's entities passed what the allowance left them while
    // they were made: the columns held pass the allowance.
    bool refused() const { return refused_; }

    // The last entity listed at the place, as the last one decides.
    std::optional<nbt::tag_compound> at(std::int64_t x, std::int64_t y, std::int64_t z) {
        if (x < 0 || x >= size_.x || y < 0 || y >= size_.y || z < 0 || z >= size_.z) return std::nullopt;
        const IndexedColumn& column = column_at(ChunkPos{static_cast<std::int32_t>(x / 16), static_cast<std::int32_t>(z / 16)});
        const std::uint64_t key = place_key(BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                     static_cast<std::int32_t>(z)});
        const auto after = std::upper_bound(column.places.begin(), column.places.end(), Place{key, UINT32_MAX});
        if (after == column.places.begin() || std::prev(after)->key != key) return std::nullopt;
        return bedrock_entity_of(column.list[std::prev(after)->index].nbt);
    }

    // What the held columns take: their entities and their indices.
    std::uint64_t held_bytes() const { return held_bytes_; }

private:
    struct Place {
        std::uint64_t key;
        std::uint32_t index;  // in the column's list
        friend bool operator<(const Place& a, const Place& b) { return std::tie(a.key, a.index) < std::tie(b.key, b.index); }
    };

    struct IndexedColumn {
        std::vector<BlockEntity> list;
        std::vector<Place> places;  // ascending
        std::uint64_t bytes = 0;
        std::size_t batch = 0;
        bool read = false;  // a column beside that cannot be read decides nothing
    };

    // The longer of the leading runs sharing the first position's x or its z,
    // as the walk's lines go one way or the other, and at least `request`;
    // `request` alone when a line would answer more than the allowance holds.
    static std::size_t batch_length_of(std::span<const ChunkPos> positions, std::size_t request) {
        const auto run = [&](auto same) {
            return static_cast<std::size_t>(std::find_if_not(positions.begin(), positions.end(), same) -
                                            positions.begin());
        };
        if (positions.empty() || request < kColumnsPerRequest) return request;
        const ChunkPos first = positions.front();
        const std::size_t line = std::max(run([&](const ChunkPos& p) { return p.x == first.x; }),
                                          run([&](const ChunkPos& p) { return p.z == first.z; }));
        return std::max(line, request);
    }

    static bool beside_or_at(ChunkPos a, ChunkPos b) {
        return std::abs(std::int64_t{a.x} - b.x) + std::abs(std::int64_t{a.z} - b.z) <= 1;
    }

    // True, once the column's bytes are no longer counted.
    bool forget(const IndexedColumn& column) {
        held_bytes_ -= column.bytes;
        return true;
    }

    // A place's key within its column: y, then x and z inside the chunk.
    static std::uint64_t place_key(const BlockPos& at) {
        return static_cast<std::uint64_t>(at.y) << 8 | static_cast<std::uint64_t>(at.x % 16) << 4 |
               static_cast<std::uint64_t>(at.z % 16);
    }

    // The batch's columns, unless held or past the positions.
    void read_batch(std::size_t batch) {
        const std::size_t first = batch * batch_length_;
        if (first >= positions_.size()) return;
        const auto held = columns_.find(positions_[first]);
        if (held != columns_.end() && held->second.batch == batch) return;
        const std::span<const ChunkPos> asked =
            positions_.subspan(first, std::min(batch_length_, positions_.size() - first));
        index_read(columns_, asked, batch, request(asked));
    }

    const IndexedColumn& column_at(ChunkPos pos) {
        if (const auto held = columns_.find(pos); held != columns_.end()) return held->second;
        if (const auto held = alone_.find(pos); held != alone_.end()) return held->second;
        const std::span<const ChunkPos> asked(&pos, 1);
        index_read(alone_, asked, 0, request(asked));
        return alone_.at(pos);
    }

    // The columns' entities, or those of the wanted places, of columns that
    // may hold one, charged as they are handed over to what the held columns
    // leave of the allowance.
    Result<BlockEntityMap> request(std::span<const ChunkPos> asked) {
        BlockEntityAccount account(bytes_ - std::min(held_bytes_, bytes_));
        Result<BlockEntityMap> read = charged_request(asked, account);
        refused_ = refused_ || account.exceeded();
        return read;
    }

    Result<BlockEntityMap> charged_request(std::span<const ChunkPos> asked, BlockEntityAccount& account) const {
        if (wanted_ == nullptr) return structure_.get_block_entities_charged(asked, nullptr, account);
        std::vector<ChunkPos> holding;
        std::copy_if(asked.begin(), asked.end(), std::back_inserter(holding),
                     [&](ChunkPos pos) { return wanted_->in_column(pos); });
        if (holding.empty()) return make_value(BlockEntityMap{});
        return structure_.get_block_entities_charged(
            holding, [&](ChunkPos chunk, const BlockPos& local) { return wanted_->at(chunk, local); }, account);
    }

    void index_read(std::unordered_map<ChunkPos, IndexedColumn, ChunkPosHash>& into, std::span<const ChunkPos> asked,
                    std::size_t batch, Result<BlockEntityMap> read) {
        if (!read.ok) failure_ = read.error;
        for (const ChunkPos& pos : asked) {
            IndexedColumn& column = into[pos];
            column.batch = batch;
            column.read = read.ok;
            if (const auto found = read.value.find(pos); read.ok && found != read.value.end())
                column.list = std::move(found->second);
            index_column(pos, column);
        }
    }

    void index_column(ChunkPos pos, IndexedColumn& column) {
        for (std::size_t i = 0; i < column.list.size(); ++i) {
            const std::optional<BlockPos> at = structure_position_of(pos, column.list[i], size_);
            if (at && at->x / 16 == pos.x && at->z / 16 == pos.z)
                column.places.push_back(Place{place_key(*at), static_cast<std::uint32_t>(i)});
        }
        std::sort(column.places.begin(), column.places.end());
        column.bytes = block_entity_list_bytes(column.list) + column.places.capacity() * sizeof(Place);
        held_bytes_ += column.bytes;
    }

    const IStructure& structure_;
    const Size size_;
    const std::span<const ChunkPos> positions_;
    WantedPlaces* const wanted_;
    const std::uint64_t bytes_;
    const std::size_t batch_length_;
    std::unordered_map<ChunkPos, IndexedColumn, ChunkPosHash> columns_;  // of the batches held
    std::unordered_map<ChunkPos, IndexedColumn, ChunkPosHash> alone_;    // read on their own
    std::size_t batch_ = SIZE_MAX;
    std::uint64_t held_bytes_ = 0;
    std::string failure_;
    bool refused_ = false;
};

// Each distinct state once, found by its whole text.
class StateTable {
public:
    explicit StateTable(std::vector<BlockState>& states) : states_(states) {}

    std::uint32_t index_of(BlockState state) {
        // The key is written into one buffer, kept for the next: most states are found.
        write_key(state, key_);
        if (const auto found = indices_.find(key_); found != indices_.end()) return found->second;
        const auto slot = indices_.emplace(key_, static_cast<std::uint32_t>(states_.size())).first;
        bytes_ += 2 * state_bytes(state, slot->first);
        states_.push_back(std::move(state));
        return slot->second;
    }

    std::uint64_t held_bytes() const { return bytes_; }

private:
    static void write_key(const BlockState& state, std::string& key) {
        key = state.name;
        for (const BlockStateProperty& property : state.states) {
            key += '\0';
            key += property.name;
            key += static_cast<char>(property_type_code(property.type));
            key += property.value;
        }
        key += '\0';
        key += std::to_string(state.version);
    }

    // The state and its key, counted twice over: once for the table, once for the list.
    static std::uint64_t state_bytes(const BlockState& state, const std::string& key) {
        std::uint64_t bytes = sizeof(BlockState) + sizeof(std::string) + nbt::text_allocation_bytes(key) +
                              nbt::text_allocation_bytes(state.name);
        if (state.states.capacity() != 0)
            bytes += nbt::allocation_bytes(state.states.capacity() * sizeof(BlockStateProperty));
        for (const BlockStateProperty& property : state.states)
            bytes += nbt::text_allocation_bytes(property.name) + nbt::text_allocation_bytes(property.value);
        return bytes;
    }

    std::vector<BlockState>& states_;
    std::unordered_map<std::string, std::uint32_t> indices_;
    std::string key_;
    std::uint64_t bytes_ = 0;
};

bool before_in_walk(const JavaEntityOverride& a, const JavaEntityOverride& b) { return a.cell < b.cell; }

bool same_place(const JavaEntityOverride& a, const JavaEntityOverride& b) { return a.cell == b.cell; }

// Walk order, one place each: of a place's entities the one listed last decides.
void keep_last_per_place(std::vector<JavaEntityOverride>& places, std::size_t from) {
    const auto first = places.begin() + static_cast<std::ptrdiff_t>(from);
    std::stable_sort(first, places.end(), before_in_walk);
    std::reverse(first, places.end());
    places.erase(std::unique(first, places.end(), same_place), places.end());
    std::reverse(first, places.end());
}

std::uint32_t cell_of(const BlockPos& at, const Size& size) {
    return static_cast<std::uint32_t>((std::int64_t{at.y} * size.z + at.z) * size.x + at.x);
}

// The places' list counts twice its capacity: the old and the new buffer
// while it grows, or the list and the sort's buffer.
std::uint64_t places_bytes(std::size_t capacity) { return 2 * std::uint64_t{capacity} * sizeof(JavaEntityOverride); }

// The capacity the list takes when it grows past `capacity`.
std::size_t grown_capacity(std::size_t capacity) { return capacity + std::max<std::size_t>(capacity, 1); }

}  // namespace

WantedEntityBlocks::WantedEntityBlocks(std::span<const std::uint32_t> runtime_ids) {
    for (const std::uint32_t id : runtime_ids) {
        if (id >= marks_.size()) marks_.resize(std::size_t{id} + 1, false);
        marks_[id] = true;
    }
}

BlockPos JavaEntityOverrides::position_of(const JavaEntityOverride& place) const {
    const auto row = static_cast<std::uint32_t>(size.x);
    const std::uint32_t plane = row * static_cast<std::uint32_t>(size.z);
    return BlockPos{static_cast<std::int32_t>(place.cell % row), static_cast<std::int32_t>(place.cell / plane),
                    static_cast<std::int32_t>(place.cell % plane / row)};
}

Result<JavaEntityOverrides> java_entity_overrides(std::span<const ChunkPos> positions, const ChunkDataMap& chunks,
                                                  const IStructure& structure, const RuntimeRegistry& registry,
                                                  const OverrideAllowance& allowance, EntityStateChoice choice,
                                                  const WantedEntityBlocks* wanted) {
    const Size size = structure.size();
    JavaEntityOverrides overrides{size, {}, {}};
    StateTable states(overrides.states);
    // Partners' blocks are looks aside the writer's walk, not chunks it has done.
    BlocksAround blocks(chunks, structure.uncounted_reads(), registry);
    std::optional<WantedPlaces> places;
    if (wanted != nullptr) places.emplace(*wanted, chunks, blocks, size);
    EntitiesAround partners(structure, positions, allowance.bytes, places ? &*places : nullptr);
    const auto past_allowance = [&](std::size_t capacity) {
        return places_bytes(capacity) + states.held_bytes() + partners.held_bytes() > allowance.bytes;
    };
    // Made once, for the place in hand: a function per entity would take the heap each time.
    BlockPos place{};
    const BlockBeside beside = [&](std::int32_t dx, std::int32_t dz) {
        const std::int64_t x = std::int64_t{place.x} + dx, z = std::int64_t{place.z} + dz;
        return NeighbourBlock{blocks.at(x, place.y, z), partners.at(x, place.y, z)};
    };
    for (std::size_t index = 0; index < positions.size(); ++index) {
        const ChunkPos chunk = positions[index];
        blocks.forget_read_columns();
        const std::vector<BlockEntity>* list = partners.move_to(index);
        if (partners.refused()) return make_failure<JavaEntityOverrides>(std::string(allowance.refusal));
        if (list == nullptr)
            return make_failure<JavaEntityOverrides>(std::string(allowance.read_failure) + partners.failure());
        const std::size_t column_start = overrides.places.size();
        for (const BlockEntity& entity : *list) {
            const std::optional<BlockPos> at = structure_position_of(chunk, entity, size);
            if (!at || entity.nbt.empty()) continue;
            const std::optional<nbt::tag_compound> compound = bedrock_entity_of(entity.nbt);
            if (!compound) continue;
            place = *at;
            std::optional<BlockState> state =
                java_state_with_entity(registry, blocks.at(at->x, at->y, at->z), *compound, beside, choice);
            if (!state) continue;
            const std::size_t capacity = overrides.places.capacity();
            if (overrides.places.size() == capacity && past_allowance(grown_capacity(capacity)))
                return make_failure<JavaEntityOverrides>(std::string(allowance.refusal));
            overrides.places.push_back(JavaEntityOverride{cell_of(*at, size), states.index_of(std::move(*state))});
        }
        keep_last_per_place(overrides.places, column_start);
        if (partners.refused() || past_allowance(overrides.places.capacity()))
            return make_failure<JavaEntityOverrides>(std::string(allowance.refusal));
    }
    keep_last_per_place(overrides.places, 0);
    return make_value(std::move(overrides));
}

}  // namespace korvel
