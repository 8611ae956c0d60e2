// The binary MianYang layout: a gzip stream of a header, the block names and
// delta-coded block records.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blocks/old_skull_heads.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "blocks/palette_block_ids.hpp"
#include "formats/community/decoded_stream_cursor.hpp"
#include "formats/community/inflate_input_stream.hpp"
#include "formats/community/mianyang_entries.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// The zlib window value 15 plus 16, which asks zlib for a gzip header and trailer.
constexpr int kGzipWindow = 31;
constexpr std::int32_t kMaxDimension = 1'048'576;
// A record names its block with a single byte, so only names 0 to 255 can be referred to; later
// ones are still read, to bring the cursor to the first record.
constexpr std::int32_t kMaxV4Names = 65'536;
constexpr std::int32_t kMaxBlocks = 268'435'456;
const std::string kV4 = "MianYangV4";

// Rejecting zero here is also what lets wrapped divide by the dimension.
void check_v4_dimension(std::int32_t value, const std::string& label) {
    if (value <= 0) throw std::runtime_error(label + " 必须为正数");
    if (value > kMaxDimension) throw std::runtime_error(label + " 超过安全上限 " + std::to_string(kMaxDimension));
}

// The running sum folded into 0..size-1.
std::int32_t wrapped(std::int64_t sum, std::int32_t size) {
    // The remainder takes the sign of the sum: with size 10, a sum of 23 gives 3, while -3 gives
    // -3 and is lifted to 7.
    std::int64_t position = sum % size;
    if (position < 0) position += size;
    return static_cast<std::int32_t>(position);
}

std::string block_label(std::uint64_t index) { return kV4 + " block #" + std::to_string(index); }

// The counts stay signed, as they are read, so a negative one is caught by the same "less than 1"
// test as zero.
struct V4Header {
    Size size;
    std::int32_t name_count = 0;
    std::int32_t block_count = 0;
};

}  // namespace

Result<void> MianYangStructure::read_v4() {
    return result_of_throwing("解析 MianYangV4 失败: ", [&] {
        const auto file = open_source("无法打开 MianYangV4 文件: ");
        // Two 64 KiB buffers: kept off the stack.
        const auto inflated = std::make_unique<InflateInputStream>(*file, kGzipWindow, kV4);
        return read_v4_records(*inflated->rdbuf());
    });
}

// One pass is enough because the header states the size, which the JSON versions must measure
// first. Some errors are returned and others thrown, as by check_v4_dimension; read_v4 runs this
// inside result_of_throwing for the latter.
Result<void> MianYangStructure::read_v4_records(std::streambuf& decoded) {
    DecodedStreamCursor cursor{decoded, kV4};
    // The values are dropped, but the reads must stay: they move the cursor to the width.
    for (const char* ignored : {"minX", "minY", "minZ"}) (void)read_le<std::int32_t>(cursor, ignored);
    V4Header header;
    header.size.x = read_le<std::int32_t>(cursor, "width");
    header.size.y = read_le<std::int32_t>(cursor, "height");
    header.size.z = read_le<std::int32_t>(cursor, "length");
    check_v4_dimension(header.size.x, kV4 + " width");
    check_v4_dimension(header.size.y, kV4 + " height");
    check_v4_dimension(header.size.z, kV4 + " length");
    header.name_count = read_le<std::int32_t>(cursor, "namespace count");
    if (header.name_count < 1 || header.name_count > kMaxV4Names) {
        return make_error(kV4 + " namespace count 无效: " + std::to_string(header.name_count));
    }
    header.block_count = read_le<std::int32_t>(cursor, "block count");
    if (header.block_count < 1 || header.block_count > kMaxBlocks) {
        return make_error(kV4 + " block count 无效: " + std::to_string(header.block_count));
    }
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(header.name_count));
    KeptBytes kept_names(kV4 + " namespaces");
    kept_names.set_limit(effective_soft_memory_budget(soft_memory_budget_));
    for (std::int32_t i = 0; i < header.name_count; ++i) {
        const std::uint16_t length = read_le<std::uint16_t>(cursor, FieldName("namespace #", i, " length"));
        if (length == 0) return make_error(kV4 + " namespace #" + std::to_string(i) + " 长度为 0");
        // Charged before the text is read, so a long list of names meets the memory budget before
        // the next one is allocated.
        kept_names.add(kept_name_bytes(length));
        names.push_back(read_exact_text(cursor, length, FieldName("namespace #", i, " data")));
    }
    store_.base_size = header.size;
    store_.size = header.size;

    // One instance serves the whole loop and no other read, because a name index has meaning only
    // within this file's list of names.
    PaletteBlockIds block_ids;
    // The sums are kept unwrapped and only the position is folded. With width 10, dx values 4, 9
    // and -15 give sums 4, 13 and -2, and so x = 4, 3 and 8. 64 bits are needed: 2^28 records of
    // up to 2^15 each can reach 2^43.
    std::int64_t run_x = 0, run_y = 0, run_z = 0;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(header.block_count); ++i) {
        run_x += read_le<std::int16_t>(cursor, FieldName("block #", i, " dx"));
        run_y += read_le<std::int16_t>(cursor, FieldName("block #", i, " dy"));
        run_z += read_le<std::int16_t>(cursor, FieldName("block #", i, " dz"));
        const BlockPos at{wrapped(run_x, header.size.x), wrapped(run_y, header.size.y), wrapped(run_z, header.size.z)};
        const std::uint8_t name_index = read_le<std::uint8_t>(cursor, FieldName("block #", i, " namespace index"));
        const std::uint8_t aux = read_le<std::uint8_t>(cursor, FieldName("block #", i, " aux"));
        // Must precede each use of names[name_index] below.
        if (name_index >= header.name_count) {
            return make_error(block_label(i) + " namespace 索引越界: " + std::to_string(name_index) +
                              ", decoded offset " + std::to_string(cursor.offset));
        }
        // Taken before the length is read, so the error message points at the length field itself
        // and not past it.
        const std::uint64_t nbt_at = cursor.offset;
        const std::int32_t nbt_length = read_le<std::int32_t>(cursor, FieldName("block #", i, " NBT length"));
        if (nbt_length < 0) {
            return make_error(block_label(i) + " NBT 长度为负数，decoded offset " + std::to_string(nbt_at));
        }
        // Staying empty is how the code below recognises a record without block entity data.
        std::vector<std::uint8_t> block_entity;
        if (nbt_length > 0) {
            const std::string text = read_exact_text(cursor, static_cast<std::uint64_t>(nbt_length),
                                                     FieldName("block #", i, " NBT data"));
            Result<std::vector<std::uint8_t>> parsed = parse_typed_nbt(text, soft_memory_budget_);
            if (!parsed.ok) {
                return make_error(block_label(i) + " 坐标 (" + std::to_string(at.x) + "," + std::to_string(at.y) +
                                  "," + std::to_string(at.z) + ") NBT 解析失败: " + parsed.error);
            }
            block_entity = std::move(parsed.value);
        }
        const std::uint64_t entity_at = cursor.offset;
        const std::int32_t entity_length = read_le<std::int32_t>(cursor, FieldName("block #", i, " entity length"));
        if (entity_length < 0) {
            return make_error(block_label(i) + " entity 长度为负数，decoded offset " + std::to_string(entity_at));
        }
        // The entity data is not kept, but it has to be passed over to reach the next record's dx.
        skip_exact_bytes(cursor, static_cast<std::uint64_t>(entity_length), FieldName("block #", i, " entity data"));

        const std::uint32_t block = block_ids.resolve(registry_, name_index, names[name_index], aux);
        if (block_entity.empty()) {
            store_.set_block(at, block);
            continue;
        }
        // The block entity can influence which id is stored, so it is consulted here while still
        // intact; the next statement moves it away.
        store_.set_block(at, block_with_its_entity(registry_, names[name_index], block, block_entity,
                                                   soft_memory_budget_));
        store_.set_block_entity(at, std::move(block_entity));
    }
    // Asked of the store and not taken from the header, whose count is of records: two records can
    // fold onto the same cell.
    non_air_count_ = store_.non_air_count();
    return make_ok();
}

}  // namespace korvel
