/*
 * Joins two sources of block entities, chunk column by chunk column: Java compounds read from an
 * NBT list, and the cells whose palette index is marked. The marked cells are gathered in
 * EntityBlockCells, and sort_by_column must run before column or column_from is asked.
 * for_each_column_entity matches the two by cell number, and bedrock_column_entities converts each
 * match, reusing the last result where it can. Texts, cells and Java bytes are borrowed during a
 * walk, so the caller keeps them alive and unchanged.
 */
#include "formats/schem/schem_block_entities.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "formats/schem/schem_nbt_skip.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel::schem {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

constexpr std::size_t kPositionAxes = 3;

[[noreturn]] void fail_entities(std::istream& in, const char* message) {
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

// A Pos of another tag type, such as a list of three ints, or of another length gives none, and
// the caller then leaves the entity out.
std::optional<BlockPos> position_of(const tag_compound& entity) {
    const auto found = entity.find("Pos");
    if (found == entity.end() || !found->second || found->second.get().get_type() != tag_type::Int_Array) {
        return std::nullopt;
    }
    const std::vector<std::int32_t>& axes = found->second.get().as<nbt::tag_int_array>().get();
    if (axes.size() != kPositionAxes) return std::nullopt;
    return BlockPos{axes[0], axes[1], axes[2]};
}

// Empties `entity`: its fields, or its Data when nested, are moved into the result, so the caller
// must take the position first. A nested entity lacking Data gives a compound with at most the id.
tag_compound java_compound_of(tag_compound& entity, bool nested) {
    const std::string* id_member = string_member(entity, "Id");
    // Copied because `id_member` points into `entity`, whose fields are moved away and erased
    // below.
    const std::string id = id_member != nullptr ? *id_member : std::string();
    tag_compound java;
    if (nested) {
        if (tag_compound* data = const_cast<tag_compound*>(compound_member(entity, "Data"))) java = std::move(*data);
    } else {
        java = std::move(entity);
        java.erase("Pos");
        java.erase("Id");
    }
    if (id_member != nullptr) java.put("id", id);
    return java;
}

// The position must be inside the blocks, since a negative coordinate would wrap to a huge
// unsigned number. With size.x 4 and size.z 3, (1, 2, 2) gives (2 * 3 + 2) * 4 + 1 = 33.
std::uint64_t cell_of(const BlockPos& at, const Size& size) {
    return (static_cast<std::uint64_t>(at.y) * static_cast<std::uint64_t>(size.z) + static_cast<std::uint64_t>(at.z)) *
               static_cast<std::uint64_t>(size.x) +
           static_cast<std::uint64_t>(at.x);
}

// Inverse of cell_of, for nonzero size.x and size.z. Cell 33 with x 4 and z 3 gives x = 33 % 4 =
// 1, y = 33 / 12 = 2 and z = 33 / 4 % 3 = 2.
BlockPos position_of_cell(std::uint64_t cell, const Size& size) {
    const auto width = static_cast<std::uint64_t>(size.x);
    const std::uint64_t layer = width * static_cast<std::uint64_t>(size.z);
    return BlockPos{static_cast<std::int32_t>(cell % width), static_cast<std::int32_t>(cell / layer),
                    static_cast<std::int32_t>(cell / width % static_cast<std::uint64_t>(size.z))};
}

}  // namespace

void EntityBlockCells::add(std::uint64_t cell, std::uint32_t palette_index) {
    // Growth is done by hand, to 1, 2, 4 and so on, so that the new storage is charged before it
    // is allocated; a refused charge leaves the cells as they were.
    if (cells_.size() == cells_.capacity()) {
        const std::size_t grown = std::max<std::size_t>(1, 2 * cells_.capacity());
        kept_->change(nbt::storage_bytes(cells_.capacity(), sizeof(EntityBlockCell)),
                      nbt::storage_bytes(grown, sizeof(EntityBlockCell)));
        cells_.reserve(grown);
    }
    cells_.push_back(EntityBlockCell{cell, palette_index});
}

// Rounds up, so 17 blocks make 2 columns; the widening keeps the + 15 from overflowing for a size
// near the 32-bit limit.
std::int64_t EntityBlockCells::columns_along_z() const { return (std::int64_t{size_.z} + 15) / 16; }

std::optional<std::uint32_t> EntityBlockCells::number_of(std::int64_t column_x, std::int64_t column_z) const {
    const std::int64_t along_z = columns_along_z();
    if (column_x < 0 || column_z < 0 || column_z >= along_z || column_x >= (std::int64_t{size_.x} + 15) / 16) {
        return std::nullopt;
    }
    // With 2 columns along z, column (1, 1) gets 1 * 2 + 1 = 3. Numbers rise in x-then-z order,
    // which lets column_from search cells sorted by number.
    return static_cast<std::uint32_t>(column_x * along_z + column_z);
}

std::array<std::int64_t, 2> EntityBlockCells::column_of(const EntityBlockCell& cell) const {
    const std::int64_t along_z = columns_along_z();
    return {cell.column / along_z, cell.column % along_z};
}

// Each cell's column is worked out once; the sort then compares numbers.
void EntityBlockCells::sort_by_column(const Size& size) {
    size_ = size;
    for (EntityBlockCell& cell : cells_) {
        const BlockPos at = position_of_cell(cell.cell, size_);
        // The remainders in position_of_cell keep x and z within the size, so number_of has a
        // value here.
        cell.column = *number_of(floor_div16(at.x), floor_div16(at.z));
    }
    std::sort(cells_.begin(), cells_.end(), [](const EntityBlockCell& a, const EntityBlockCell& b) {
        return a.column != b.column ? a.column < b.column : a.cell < b.cell;
    });
}

std::span<const EntityBlockCell> EntityBlockCells::column(std::int64_t column_x, std::int64_t column_z) const {
    const std::optional<std::uint32_t> wanted = number_of(column_x, column_z);
    if (!wanted) return {};
    const auto [first, last] = std::equal_range(
        cells_.begin(), cells_.end(), EntityBlockCell{0, 0, *wanted},
        [](const EntityBlockCell& a, const EntityBlockCell& b) { return a.column < b.column; });
    return {first, last};
}

std::optional<std::array<std::int64_t, 2>> EntityBlockCells::column_from(std::int64_t column_x,
                                                                         std::int64_t column_z) const {
    const std::array<std::int64_t, 2> wanted{column_x, column_z};
    // Comparing coordinates instead of numbers lets the start lie outside the blocks: (0, -5)
    // finds the first filled column from (0, 0) on.
    const auto found = std::partition_point(cells_.begin(), cells_.end(),
                                            [&](const EntityBlockCell& c) { return column_of(c) < wanted; });
    if (found == cells_.end()) return std::nullopt;
    return column_of(*found);
}

bool inside_blocks(const BlockPos& at, const Size& size) {
    return at.x >= 0 && at.y >= 0 && at.z >= 0 && at.x < size.x && at.y < size.y && at.z < size.z;
}

void read_block_entity_list(nbt::io::stream_reader& reader, bool nested, BlockEntityCells& out) {
    const tag_type element = reader.read_type(true);
    std::int32_t count = 0;
    reader.read_num(count);
    if (!reader.get_istr() || count < 0) fail_entities(reader.get_istr(), "Schem BlockEntities 列表长度无效");
    for (std::int32_t i = 0; i < count; ++i) {
        if (element != tag_type::Compound) {
            // The payload still has to be consumed, or the next element would be read from the
            // middle of this one.
            skip_nbt_payload(reader, element, 1);
            continue;
        }
        std::unique_ptr<nbt::tag> read = reader.read_payload(tag_type::Compound);
        auto& entity = read->as<tag_compound>();
        const std::optional<BlockPos> at = position_of(entity);
        if (!at) continue;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = nbt_to_le_bytes(java_compound_of(entity, nested));
        } catch (const std::exception&) {
            continue;  // a compound the little-endian form cannot hold is left out
        }
        // Kept outside the try block, so the std::length_error of a spent allowance reaches the
        // caller instead of counting as an unusable entity.
        out.set(*at, std::move(bytes));
    }
}

bool find_entity_block_cells(VarintSource& source, std::uint64_t volume, const std::vector<std::uint8_t>& marked,
                             EntityBlockCells& out) {
    std::uint64_t cell = 0;
    // The maximum lets every index through; one past the end of `marked` counts as unmarked.
    // `cell` advances for unmarked values too, as it is the value's place in the data.
    return source.read_values(volume, std::numeric_limits<std::uint32_t>::max(), [&](std::uint32_t index) {
        if (index < marked.size() && marked[index] != 0) out.add(cell, index);
        ++cell;
    });
}

void note_entity_block_cells(std::span<const std::uint16_t> values, std::uint64_t first_cell,
                             const std::vector<std::uint8_t>& marked, EntityBlockCells& out) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t index = values[i];
        if (index < marked.size() && marked[index] != 0) out.add(first_cell + i, index);
    }
}

void for_each_column_entity(const BlockEntityCells& java, std::span<const EntityBlockCell> cells,
                            const std::unordered_map<std::uint32_t, std::string>& texts, const Size& size,
                            std::int64_t column_x, std::int64_t column_z, const ColumnEntityVisit& visit) {
    std::unordered_map<std::uint64_t, std::string_view> cell_texts;
    for (const EntityBlockCell& cell : cells) {
        const auto text = texts.find(cell.palette_index);
        if (text != texts.end()) cell_texts.emplace(cell.cell, text->second);
    }
    java.for_each_in_column(column_x, column_z, [&](const BlockPos& at, const std::vector<std::uint8_t>& nbt) {
        // An entity outside the blocks would land on a block of the world around them.
        if (!inside_blocks(at, size)) return;
        std::string_view text;
        const auto found = cell_texts.find(cell_of(at, size));
        if (found != cell_texts.end()) {
            text = found->second;
            // What stays in the map after the walk are the marked cells that met no Java entity.
            cell_texts.erase(found);
        }
        visit(at, text, &nbt);
    });
    for (const EntityBlockCell& cell : cells) {
        const auto left = cell_texts.find(cell.cell);
        if (left != cell_texts.end()) visit(position_of_cell(cell.cell, size), left->second, nullptr);
    }
}

namespace {

// The Bedrock form of the entity last made, kept for the next: neighbouring
// cells often hold the same entity of the same block (a row of beds, of
// empty chests), which is then made once and copied. The form holds no
// position, so the same block text and Java bytes make the same bytes.
class LastMadeEntity {
public:
    // Compares contents, not addresses, and a null `java` matches just another null. A block
    // without a Bedrock form is remembered as well, so its empty result is not worked out again
    // for an equal neighbour.
    std::optional<std::vector<std::uint8_t>> of(std::string_view text, const std::vector<std::uint8_t>* java) {
        const bool same_java = java == nullptr ? java_ == nullptr : java_ != nullptr && *java == *java_;
        if (!made_once_ || text != text_ || !same_java) {
            made_ = bedrock_entity_bytes_of_java_block(text, java);
            text_ = text;
            java_ = java;
            made_once_ = true;
        }
        return made_;
    }

private:
    std::string_view text_;
    const std::vector<std::uint8_t>* java_ = nullptr;  // the walk's own, alive while it lasts
    std::optional<std::vector<std::uint8_t>> made_;
    // Tells the start state apart from a request with empty text and null bytes, which would
    // compare equal to it.
    bool made_once_ = false;
};

}  // namespace

std::vector<BlockEntity> bedrock_column_entities(const BlockEntityCells& java, std::span<const EntityBlockCell> cells,
                                                 const std::unordered_map<std::uint32_t, std::string>& texts,
                                                 const Size& size, std::int64_t column_x, std::int64_t column_z,
                                                 const PositionTest& wanted, BlockEntityAccount* account) {
    std::vector<BlockEntity> bedrock;
    LastMadeEntity last;
    for_each_column_entity(java, cells, texts, size, column_x, column_z,
                           [&](const BlockPos& at, std::string_view text, const std::vector<std::uint8_t>* nbt) {
                               // The walk has no early stop, so once the account is exceeded the
                               // remaining visits return here. An entity whose own charge exceeds
                               // it is already in the result.
                               if ((account != nullptr && account->exceeded()) || (wanted && !wanted(at))) return;
                               std::optional<std::vector<std::uint8_t>> bytes = last.of(text, nbt);
                               if (!bytes) return;
                               bedrock.push_back(BlockEntity{at, std::move(*bytes)});
                               if (account != nullptr) account->charge(bedrock.back());
                           });
    return bedrock;
}

}  // namespace korvel::schem
