/*
 * Reads a chunk's stored block entities, kept as little-endian NBT compounds one behind the other,
 * while holding the memory spent within an nbt::TreeAllowance. A first pass glances over the whole
 * record and notes where each cell's last compound lies; only then does a second pass hand those
 * compounds to a visitor, as parsed trees or as raw bytes. Reading into a list is the tree walk
 * with a visitor that serialises each tree into RecordEntityCells. Standard exceptions thrown
 * during a walk, the visitor's included, come back as error text in the Result.
 */
#include "world/block_entity_record.hpp"

#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <utility>

#include "core/block_entity_glance.hpp"
#include "core/map_entry_bytes.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {

namespace {

constexpr const char* kNamedRoot = "区块方块实体 NBT 根名称不为空";

// A cell's entry in the index of kept entities.
constexpr std::uint64_t kIndexEntryBytes = kHashNodeBytes<BlockPos, std::size_t>;
// A compound noted by a walk in place: its bytes in the record and its id.
struct NotedCompound {
    // A view into the record, not a copy, so the record must outlive the noted cells.
    std::span<const std::uint8_t> bytes;
    std::string_view id;
};
using NotedCell = std::pair<BlockPos, NotedCompound>;
constexpr const char* kBrokenCompound = "区块方块实体 NBT 不完整";

// Chunk coordinate times 16 in 32-bit two's complement, wrapping as intended.
std::int32_t wrapping_times16(std::int32_t value) {
    // Multiplying as unsigned avoids signed overflow, which is undefined: -1 gives -16, and
    // 134217728 wraps to -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 16u);
}

std::string chunk_text(ChunkPos pos) { return std::to_string(pos.x) + ", " + std::to_string(pos.z); }

std::string failure_text(ChunkPos pos, std::string_view what) {
    return "解析区块方块实体 NBT (" + chunk_text(pos) + ") 失败: " + std::string(what);
}

// A missing coordinate falls back to the chunk's lowest corner, and y to 0: in chunk (-1, 2) a
// compound without any lands at (-16, 0, 32). Stored coordinates are taken as they are, even when
// they lie outside the chunk.
BlockPos position_in(const BlockEntityGlance& glance, ChunkPos pos) {
    return BlockPos{glance.x.value_or(wrapping_times16(pos.x)), glance.y.value_or(0),
                    glance.z.value_or(wrapping_times16(pos.z))};
}

// The last compound of each cell of a record, the cells in the order they
// first came, each counted in the allowance while it is noted.
class NotedCells {
public:
    explicit NotedCells(nbt::TreeAllowance& allowance) : allowance_(allowance) {}
    ~NotedCells() {
        // The index is given back by entry and the vector by capacity, which also covers room made
        // for a cell whose index entry was then refused.
        allowance_.give_back(cells_.size() * kIndexEntryBytes +
                             nbt::storage_bytes(cells_.capacity(), sizeof(NotedCell)));
    }
    // A copy would give the same bytes back to the allowance a second time.
    NotedCells(const NotedCells&) = delete;
    NotedCells& operator=(const NotedCells&) = delete;

    void note(const BlockPos& position, const NotedCompound& compound) {
        if (const auto noted = index_.find(position); noted != index_.end()) {
            // The later compound takes over the first one's place at no further cost: cells A, B,
            // A leave the second A, then B.
            cells_[noted->second].second = compound;
            return;
        }
        allowance_.make_room_for_one(cells_);
        allowance_.take(kIndexEntryBytes);
        // The size before the append is the index the new cell is about to get.
        index_.emplace(position, cells_.size());
        cells_.emplace_back(position, compound);
    }
    const std::vector<NotedCell>& cells() const { return cells_; }

private:
    nbt::TreeAllowance& allowance_;
    std::vector<NotedCell> cells_;
    std::unordered_map<BlockPos, std::size_t, RecordPositionHash> index_;
};

// Notes each compound of the record at its cell; an error text when a
// compound is not whole or has a root name.
std::optional<std::string> note_cells(ChunkPos pos, std::span<const std::uint8_t> record, NotedCells& cells) {
    // Compounds of 50 and 30 bytes are read at 0 and 50, and the walk ends at 80. An empty record
    // notes nothing and succeeds; leftover bytes that form no whole compound fail the entire
    // record.
    for (std::size_t at = 0; at < record.size();) {
        const std::span<const std::uint8_t> rest = record.subspan(at);
        const std::optional<BlockEntityGlance> glance = glance_block_entity(rest);
        if (!glance) return failure_text(pos, kBrokenCompound);
        if (!glance->root_name.empty()) return std::string(kNamedRoot);
        cells.note(position_in(*glance, pos), NotedCompound{rest.first(glance->length), glance->id});
        at += glance->length;
    }
    return std::nullopt;
}

// Walks the record in place, the record and its cells counted in the
// allowance, and hands `visit` each cell's last compound in the order the
// cells first came: the compounds a later one replaces cost no more than
// their glance. Any failure is returned as its text.
template <class Visit>
std::optional<std::string> visit_noted_cells(ChunkPos pos, std::span<const std::uint8_t> record,
                                             nbt::TreeAllowance& allowance, Visit&& visit) {
    try {
        // Declared before the cells, so the record's share is given back last, on failure too.
        const nbt::HeldBytes held_record(allowance, nbt::allocation_bytes(record.size()));
        NotedCells cells(allowance);
        // The whole record is checked before the first visit, so a broken compound at its end
        // means no cell is visited. A failure during the visits comes after earlier cells were
        // already handed out.
        if (std::optional<std::string> failed = note_cells(pos, record, cells)) return failed;
        for (const auto& [position, compound] : cells.cells()) visit(position, compound);
        return std::nullopt;
    } catch (const std::exception& failure) {
        return failure_text(pos, failure.what());
    }
}

// The next compound, its tree bounded by what the allowance has left; a
// tree refused for that room is refused in the allowance's words, which name
// the whole budget.
std::pair<std::string, std::unique_ptr<nbt::tag_compound>> read_compound_within(std::istream& input,
                                                                                nbt::TreeAllowance& allowance,
                                                                                std::uint64_t& tree_bytes) {
    // With a budget of 1000 bytes and 600 taken, this tree may use 400. The subtraction is
    // unsigned, so it relies on the taken bytes not exceeding the budget.
    nbt::io::stream_reader reader(input, endian::little, allowance.max_tree_bytes() - allowance.taken());
    try {
        auto read = reader.read_compound();
        // Only reported here; counting the finished tree in the allowance is left to the caller.
        tree_bytes = reader.tree_bytes();
        return read;
    } catch (const nbt::io::input_error&) {
        // In that example a tree reaching 450 bytes makes this take ask for 1050 of 1000, so the
        // allowance throws its own error first. Malformed input within the bound falls through to
        // the original error.
        if (reader.tree_bytes() > reader.max_tree_bytes()) allowance.take(reader.tree_bytes());
        throw;
    }
}

}  // namespace

// Reads the first compound only and drops its root name. The returned tree is not counted in the
// allowance, and unreadable input throws.
std::unique_ptr<nbt::tag_compound> compound_within(std::span<const std::uint8_t> bytes, nbt::TreeAllowance& allowance) {
    ByteSpanInput buffer(bytes);
    std::istream input(&buffer);
    std::uint64_t tree_bytes = 0;
    return read_compound_within(input, allowance, tree_bytes).second;
}

std::optional<std::int32_t> read_int_tag(const nbt::tag_compound& compound, std::string_view key) {
    const auto found = compound.find(key);
    if (found == compound.end() || !found->second) return std::nullopt;
    const nbt::tag& child = found->second.get();
    switch (child.get_type()) {
        case nbt::tag_type::Byte: return child.as<nbt::tag_byte>().get();
        case nbt::tag_type::Short: return child.as<nbt::tag_short>().get();
        case nbt::tag_type::Int: return child.as<nbt::tag_int>().get();
        case nbt::tag_type::Long:
            // A long keeps its low 32 bits: 4294967301 gives 5.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(child.as<nbt::tag_long>().get()));
        default: return std::nullopt;
    }
}

Result<void> walk_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                      nbt::TreeAllowance& allowance, const RecordEntityVisitor& visit) {
    const std::optional<std::string> failed =
        visit_noted_cells(pos, record, allowance, [&](const BlockPos& position, const NotedCompound& compound) {
            ByteSpanInput buffer(compound.bytes);
            std::istream input(&buffer);
            std::uint64_t tree_bytes = 0;
            const std::unique_ptr<nbt::tag_compound> tree = read_compound_within(input, allowance, tree_bytes).second;
            // Counts the tree only while the visitor runs, so one tree at a time weighs on the
            // budget; the visitor must not keep a reference to it.
            const nbt::HeldBytes held_tree(allowance, tree_bytes);
            visit(position, *tree);
        });
    if (failed) return make_error(*failed);
    return make_ok();
}

Result<void> glance_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                        nbt::TreeAllowance& allowance, const RecordGlanceVisitor& visit) {
    const std::optional<std::string> failed =
        visit_noted_cells(pos, record, allowance, [&](const BlockPos& position, const NotedCompound& compound) {
            // The bytes still point into the record, so a visitor that keeps them must copy them
            // or keep the record alive.
            visit(position, compound.bytes, compound.id);
        });
    if (failed) return make_error(*failed);
    return make_ok();
}

std::size_t RecordPositionHash::operator()(const BlockPos& pos) const noexcept {
    const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.x));
    const auto y = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.y));
    const auto z = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.z));
    // The multipliers make the order of coordinates matter: a plain XOR would give (1, 2, 0) and
    // (2, 1, 0) the same hash.
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full) ^ z);
}

// The entity's bytes must already be counted in the allowance; only the index entry and the
// vector's room are added here.
void RecordEntityCells::put(BlockEntity entity) {
    if (const auto found = index_.find(entity.position); found != index_.end()) {
        std::vector<std::uint8_t>& bytes = entities_[found->second].nbt;
        // Must come before the assignment, after which the capacity is that of the new bytes.
        allowance_.give_back(nbt::storage_bytes(bytes.capacity(), 1));
        bytes = std::move(entity.nbt);
        return;
    }
    allowance_.take(kIndexEntryBytes);
    try {
        allowance_.make_room_for_one(entities_);
    } catch (...) {
        // Neither container holds the entity yet, so undoing the entry's share keeps the count in
        // step with them.
        allowance_.give_back(kIndexEntryBytes);
        throw;
    }
    index_.emplace(entity.position, entities_.size());
    entities_.push_back(std::move(entity));
}

std::vector<BlockEntity> RecordEntityCells::take() {
    // Old entries would point past the end of the emptied vector if another entity were put
    // afterwards.
    index_.clear();
    return std::exchange(entities_, {});
}

// The visitor holds both arguments by reference, so they must outlive it. Pass the allowance the
// cells were built with, since they give replaced bytes back to their own.
RecordEntityVisitor keep_in(RecordEntityCells& cells, nbt::TreeAllowance& allowance) {
    return [&cells, &allowance](const BlockPos& position, const nbt::tag_compound& compound) {
        cells.put(BlockEntity{position, nbt_to_le_bytes(compound, allowance)});
    };
}

Result<std::vector<BlockEntity>> read_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                                          nbt::TreeAllowance& allowance) {
    using Entities = std::vector<BlockEntity>;
    RecordEntityCells cells(allowance);
    Result<void> walked = walk_block_entity_record(pos, record, allowance, keep_in(cells, allowance));
    // Entities gathered before the failure are dropped, so the caller gets the whole record or
    // none of it.
    if (!walked.ok) return forward_error<Entities>(walked);
    return make_value(cells.take());
}

Result<std::vector<BlockEntity>> parse_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                                           std::uint64_t max_tree_bytes) {
    // This allowance ends with the call: the limit covers the record, its index, the trees and the
    // results together while reading, and what is returned counts against no budget afterwards.
    nbt::TreeAllowance allowance(max_tree_bytes);
    return read_block_entity_record(pos, record, allowance);
}

}  // namespace korvel
