#include "formats/schem/schem_block_entities.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "formats/schem/schem_nbt_skip.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel::schem {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

constexpr std::size_t kPositionAxes = 3;
// The most cells that gain an entity from their block (each some 60 bytes of entity).
constexpr std::size_t kMaxEntityBlockCells = std::size_t{1} << 22;

[[noreturn]] void fail_entities(std::istream& in, const char* message) {
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

std::optional<BlockPos> position_of(const tag_compound& entity) {
    const auto found = entity.find("Pos");
    if (found == entity.end() || !found->second || found->second.get().get_type() != tag_type::Int_Array) {
        return std::nullopt;
    }
    const std::vector<std::int32_t>& axes = found->second.get().as<nbt::tag_int_array>().get();
    if (axes.size() != kPositionAxes) return std::nullopt;
    return BlockPos{axes[0], axes[1], axes[2]};
}

tag_compound java_compound_of(tag_compound& entity, bool nested) {
    const std::string* id_member = string_member(entity, "Id");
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

std::uint64_t cell_of(const BlockPos& at, const Size& size) {
    return (static_cast<std::uint64_t>(at.y) * static_cast<std::uint64_t>(size.z) + static_cast<std::uint64_t>(at.z)) *
               static_cast<std::uint64_t>(size.x) +
           static_cast<std::uint64_t>(at.x);
}

BlockPos position_of_cell(std::uint64_t cell, const Size& size) {
    const auto width = static_cast<std::uint64_t>(size.x);
    const std::uint64_t layer = width * static_cast<std::uint64_t>(size.z);
    return BlockPos{static_cast<std::int32_t>(cell % width), static_cast<std::int32_t>(cell / layer),
                    static_cast<std::int32_t>(cell / width % static_cast<std::uint64_t>(size.z))};
}

// Adds a marked cell; false once the cells would pass kMaxEntityBlockCells.
bool add_entity_block_cell(std::uint64_t cell, std::uint32_t index, std::vector<EntityBlockCell>& out) {
    if (out.size() == kMaxEntityBlockCells) return false;
    out.push_back(EntityBlockCell{cell, index});
    return true;
}

}  // namespace

bool inside_blocks(const BlockPos& at, const Size& size) {
    return at.x >= 0 && at.y >= 0 && at.z >= 0 && at.x < size.x && at.y < size.y && at.z < size.z;
}

void read_block_entity_list(nbt::io::stream_reader& reader, bool nested, std::vector<BlockEntity>& out,
                            std::uint64_t& held_bytes) {
    const tag_type element = reader.read_type(true);
    std::int32_t count = 0;
    reader.read_num(count);
    if (!reader.get_istr() || count < 0) fail_entities(reader.get_istr(), "Schem BlockEntities 列表长度无效");
    for (std::int32_t i = 0; i < count; ++i) {
        if (element != tag_type::Compound) {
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
        held_bytes += bytes.size();
        if (held_bytes > kMaxBlockEntityBytes) fail_entities(reader.get_istr(), "Schem BlockEntities 超过内存限制");
        out.push_back(BlockEntity{*at, std::move(bytes)});
    }
}

bool find_entity_block_cells(VarintSource& source, std::uint64_t volume, const std::vector<std::uint8_t>& marked,
                             std::vector<EntityBlockCell>& out) {
    std::uint64_t cell = 0;
    bool too_many = false;
    const bool read = source.read_values(volume, std::numeric_limits<std::uint32_t>::max(), [&](std::uint32_t index) {
        if (index < marked.size() && marked[index] != 0 && !add_entity_block_cell(cell, index, out)) too_many = true;
        ++cell;
    });
    return read && !too_many;
}

bool note_entity_block_cells(std::span<const std::uint16_t> values, std::uint64_t first_cell,
                             const std::vector<std::uint8_t>& marked, std::vector<EntityBlockCell>& out) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t index = values[i];
        if (index < marked.size() && marked[index] != 0 && !add_entity_block_cell(first_cell + i, index, out)) {
            return false;
        }
    }
    return true;
}

std::vector<BlockEntity> bedrock_schem_block_entities(const std::vector<BlockEntity>& java,
                                                      const std::vector<EntityBlockCell>& cells,
                                                      const std::unordered_map<std::uint32_t, std::string>& texts,
                                                      const Size& size) {
    std::unordered_map<std::uint64_t, std::string_view> cell_texts;
    for (const EntityBlockCell& cell : cells) {
        const auto text = texts.find(cell.palette_index);
        if (text != texts.end()) cell_texts.emplace(cell.cell, text->second);
    }
    std::vector<BlockEntity> bedrock;
    bedrock.reserve(java.size());
    for (const BlockEntity& entity : java) {
        // An entity outside the blocks would land on a block of the world around them.
        if (!inside_blocks(entity.position, size)) continue;
        std::string_view text;
        const auto found = cell_texts.find(cell_of(entity.position, size));
        if (found != cell_texts.end()) {
            text = found->second;
            cell_texts.erase(found);
        }
        std::optional<std::vector<std::uint8_t>> bytes = bedrock_entity_bytes_of_java_block(text, &entity.nbt);
        if (bytes) bedrock.push_back(BlockEntity{entity.position, std::move(*bytes)});
    }
    for (const EntityBlockCell& cell : cells) {
        const auto left = cell_texts.find(cell.cell);
        if (left == cell_texts.end()) continue;
        std::optional<std::vector<std::uint8_t>> bytes = bedrock_entity_bytes_of_java_block(left->second, nullptr);
        if (bytes) bedrock.push_back(BlockEntity{position_of_cell(cell.cell, size), std::move(*bytes)});
    }
    return bedrock;
}

}  // namespace korvel::schem
