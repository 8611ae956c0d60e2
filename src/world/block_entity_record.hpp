#pragma once
// A chunk's block-entity record as a world stores it, named little-endian
// compounds one after another, walked where it lies within the call's
// budget, and the entities kept of it, one to a cell. A record that
// describes more than the budget holds (its own bytes, each tree while it is
// read, the entities kept) is refused, whatever the size of each entity.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace nbt {
class tag_compound;
class TreeAllowance;
}  // namespace nbt

namespace korvel {

// Byte, short, int (sign-extended) or long (low 32 bits) child of the compound.
std::optional<std::int32_t> read_int_tag(const nbt::tag_compound& compound, std::string_view key);

// The compound the bytes hold (any root name), its tree bounded by what the
// allowance has left and refused in the allowance's words past it. What the
// NBT library refuses is thrown.
std::unique_ptr<nbt::tag_compound> compound_within(std::span<const std::uint8_t> bytes, nbt::TreeAllowance& allowance);

// Called with each compound of a record and its position: its "x", "y" and
// "z", or else the chunk's corner at y 0.
using RecordEntityVisitor = std::function<void(const BlockPos& position, const nbt::tag_compound& compound)>;

// Walks the record of chunk `pos`: each compound's root name, position and
// length are read in place, then `visit` is called with each cell's last
// compound, the cells in the order they first came; a compound a later one
// replaces is never made a tree. The record, the cells noted and each tree
// while it is visited are counted in `allowance` beside what it already
// holds, and refused past its bound. A root with a name fails with
// "区块方块实体 NBT 根名称不为空"; a compound that is not whole, or what
// the walk or `visit` throws, fails with "解析区块方块实体 NBT (x, z) 失败: "
// and its text.
Result<void> walk_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                      nbt::TreeAllowance& allowance, const RecordEntityVisitor& visit);

// Called with each cell's last compound of a record walked in place: its
// position, as above, its bytes in the record and its string id (empty for none).
using RecordGlanceVisitor =
    std::function<void(const BlockPos& position, std::span<const std::uint8_t> compound, std::string_view id)>;

// Walks the record as walk_block_entity_record does, for a count, without a
// tree: `visit` is called with each cell's last compound where it lies in the
// record.
Result<void> glance_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                        nbt::TreeAllowance& allowance, const RecordGlanceVisitor& visit);

// Hashes a world position for the cells of a record.
struct RecordPositionHash {
    std::size_t operator()(const BlockPos& pos) const noexcept;
};

// Block entities one to a cell: a later entity at a cell replaces the earlier
// one in its place, as a later block does. Each entity's slot and index entry
// are counted in `allowance`; its bytes are counted by whoever made them in
// the same allowance, and given back when a later entity replaces them.
class RecordEntityCells {
public:
    explicit RecordEntityCells(nbt::TreeAllowance& allowance) : allowance_(allowance) {}

    // Throws the allowance's refusal past its bound, keeping what it held.
    void put(BlockEntity entity);
    std::size_t size() const { return entities_.size(); }
    // The entities in the order their cells first came; the cells are empty after.
    std::vector<BlockEntity> take();

private:
    nbt::TreeAllowance& allowance_;
    std::vector<BlockEntity> entities_;
    std::unordered_map<BlockPos, std::size_t, RecordPositionHash> index_;
};

// A visitor that puts each compound, written again as bytes counted in
// `allowance`, into `cells`.
RecordEntityVisitor keep_in(RecordEntityCells& cells, nbt::TreeAllowance& allowance);

// Every entity of the record, one to a cell, each as its compound written
// again, all within `allowance`.
Result<std::vector<BlockEntity>> read_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                                          nbt::TreeAllowance& allowance);
// The same within an allowance of its own of max_tree_bytes (the call's budget).
Result<std::vector<BlockEntity>> parse_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record,
                                                           std::uint64_t max_tree_bytes);

}  // namespace korvel
