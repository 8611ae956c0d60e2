/*
 * Validates block entries one at a time and, depending on the mode, either widens a bounding box
 * or writes blocks into the store. The caller announces a chunk with begin_chunk and then feeds
 * its entries to apply_mianyang_entry, which runs the same checks in both modes. A placing pass
 * needs the box a measuring pass produced, because positions are stored relative to its minimum.
 * Chunk and block counters locate the entry in error messages, and data that no longer fits the
 * recorded document raises MianYangFileChanged.
 */
#include "formats/community/mianyang_entries.hpp"

#include <limits>

#include "blocks/old_skull_heads.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kMaxEntries = 268'435'456;

std::string field_text(std::string_view name, const char* detail) {
    return "字段 " + std::string(name) + detail;
}

}  // namespace

std::int32_t json_field_int32(const nlohmann::json& value, std::string_view name) {
    // Unsigned values are tested before any signed conversion: 18446744073709551615 read as int64
    // would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const std::uint64_t unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(kInt32Max)) throw std::runtime_error(field_text(name, " 超出 int32 范围"));
        return static_cast<std::int32_t>(unsigned_value);
    }
    // Floating-point numbers fail here too, even whole ones such as 3.0.
    if (!value.is_number_integer()) throw std::runtime_error(field_text(name, " 不是整数"));
    const std::int64_t signed_value = value.get<std::int64_t>();
    if (signed_value < kInt32Min || signed_value > kInt32Max) throw std::runtime_error(field_text(name, " 超出 int32 范围"));
    return static_cast<std::int32_t>(signed_value);
}

std::int32_t add_coordinate_int32(std::int32_t a, std::int32_t b, std::string_view label) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum < kInt32Min || sum > kInt32Max) throw std::runtime_error(std::string(label) + " 坐标溢出 int32");
    return static_cast<std::int32_t>(sum);
}

MianYangEntryPass::MianYangEntryPass(std::string_view name, const MianYangDocument& document,
                                     RuntimeRegistry& registry, SparseBlockStore& store, std::uint64_t max_tree_bytes,
                                     bool materialise, MianYangBox box)
    : name_(name),
      document_(document),
      registry_(registry),
      store_(store),
      max_tree_bytes_(max_tree_bytes),
      materialise_(materialise),
      box_(box) {}

// Chunks are numbered from 0 in the order they are met, which has to match the order of
// document_.chunks, since the start coordinates are looked up by that number. Meeting more chunks
// than were recorded means the file changed.
void MianYangEntryPass::begin_chunk() {
    chunk_ = chunks_met_++;
    if (chunk_ >= document_.chunks.size()) throw MianYangFileChanged(name_);
    block_ = 0;
}

void MianYangEntryPass::reject_entry(const std::string& message) const {
    throw std::runtime_error(name_ + " chunk #" + std::to_string(chunk_) + " block #" + std::to_string(block_) +
                             ": " + message);
}

void MianYangEntryPass::apply_mianyang_entry(const nlohmann::json& entry) {
    if (chunk_ >= document_.chunks.size()) throw MianYangFileChanged(name_);
    try {
        BlockPos at;
        std::uint64_t name_index = 0;
        std::uint16_t data = 0;
        check_entry(entry, at, name_index, data);
        if (materialise_) {
            place(entry, at, name_index, data);
        } else {
            // The block-entity text is not parsed in this mode, so malformed NBT first shows up in
            // the placing pass.
            grow_bounds(box_.min, box_.max, at);
        }
    } catch (const MianYangFileChanged&) {
        throw;
    } catch (const std::exception& error) {
        reject_entry(error.what());
    }
    // Advanced only after success, so a failure message still carries the index of the failing
    // entry.
    ++block_;
}

// Fills the three outputs from elements 0 to 4: name index, data, then local x, y and z. Element 5
// is optional and is only checked for being a string; elements after it are ignored.
void MianYangEntryPass::check_entry(const nlohmann::json& entry, BlockPos& at, std::uint64_t& name_index,
                                    std::uint16_t& data) {
    if (!entry.is_array() || entry.size() < 5) throw std::runtime_error("条目长度小于 5");
    const std::int32_t index = json_field_int32(entry[0], "方块索引");
    // The sign is tested before the cast, and the bound makes later lookups in document_.names
    // valid.
    if (index < 0 || static_cast<std::uint64_t>(index) >= document_.names.size()) {
        throw std::runtime_error("namespace 索引越界: " + std::to_string(index));
    }
    name_index = static_cast<std::uint64_t>(index);
    if (!entry[1].is_number_integer()) throw std::runtime_error(field_text("方块数据", " 不是整数"));
    // Read as unsigned, a negative value lands far above the range.
    const std::uint64_t data_value = entry[1].is_number_unsigned()
                                         ? entry[1].get<std::uint64_t>()
                                         : static_cast<std::uint64_t>(entry[1].get<std::int64_t>());
    if (data_value >= 65'536) throw std::runtime_error(field_text("方块数据", " 超出 uint16 范围"));
    data = static_cast<std::uint16_t>(data_value);
    const MianYangChunkInfo& chunk = document_.chunks[chunk_];
    // x and z are local to the chunk and get its start added, while y is used as it stands:
    // start_x 16 with local x 3 gives 19.
    at.x = add_coordinate_int32(chunk.start_x, json_field_int32(entry[2], "局部 x"), "x");
    at.y = json_field_int32(entry[3], "局部 y");
    at.z = add_coordinate_int32(chunk.start_z, json_field_int32(entry[4], "局部 z"), "z");
    if (entry.size() >= 6 && !entry[5].is_string()) throw std::runtime_error("NBT 负载必须为字符串");
    // The count runs across chunks and is tested before it is raised, so entry number 268,435,456
    // passes and the next one fails.
    if (entry_count_ >= kMaxEntries) {
        throw std::runtime_error(name_ + " 方块数量超过安全上限 " + std::to_string(kMaxEntries));
    }
    ++entry_count_;
}

std::int32_t MianYangEntryPass::relative(std::int32_t value, std::int32_t min, std::int32_t max) const {
    // A file rewritten after the bounds pass may reach outside its box.
    if (value < min || value > max) throw MianYangFileChanged(name_);
    return static_cast<std::int32_t>(std::int64_t{value} - min);
}

// Relies on check_entry having run for the same entry: name_index is in range and a sixth element
// is a string.
void MianYangEntryPass::place(const nlohmann::json& entry, BlockPos at, std::uint64_t name_index,
                              std::uint16_t data) {
    const std::uint32_t block_id = block_ids_.resolve(registry_, name_index, document_.names[name_index], data);
    std::vector<std::uint8_t> block_entity;
    if (entry.size() >= 6) {
        Result<std::vector<std::uint8_t>> parsed =
            parse_typed_nbt(entry[5].get_ref<const std::string&>(), max_tree_bytes_);
        if (!parsed.ok) {
            throw std::runtime_error("坐标 (" + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                                     std::to_string(at.z) + ") NBT 解析失败: " + parsed.error);
        }
        block_entity = std::move(parsed.value);
    }
    const BlockPos position{relative(at.x, box_.min.x, box_.max.x), relative(at.y, box_.min.y, box_.max.y),
                            relative(at.z, box_.min.z, box_.max.z)};
    // Reached without a payload, or when the parsed payload is empty; either way the block is
    // stored without an entity.
    if (block_entity.empty()) {
        store_.set_block(position, block_id);
        return;
    }
    // The block id is worked out from the entity bytes, so this must come before those bytes are
    // moved into the store.
    store_.set_block(position, block_with_its_entity(registry_, document_.names[name_index], block_id, block_entity,
                                                     max_tree_bytes_));
    store_.set_block_entity(position, std::move(block_entity));
}

}  // namespace korvel
