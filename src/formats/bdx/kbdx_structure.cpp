/*
 * Reads a record count, that many fixed-size records and a JSON tail, and serves them as chunks
 * and block entities. read_stream loads the tail first, because a record's palette number means
 * nothing without it; read_blocks then goes back to the records, resolves each to a runtime id,
 * keeps the last one per position and shifts all so that the lowest corner is at zero. Entities
 * move along with their blocks. get_block_entities later adds the offset kept in blocks to those
 * shifted positions.
 */
#include "formats/bdx/kbdx_structure.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blocks/block_text_resolver.hpp"
#include "blocks/java_waterlogging.hpp"
#include "blocks/old_skull_heads.hpp"
#include "core/block_entities_error.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "core/text_trim.hpp"
#include "formats/bdx/kbdx_metadata.hpp"
#include "nbt/endian_str.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

constexpr std::uint32_t kMaxRecords = 8000000;
// X, Y, Z, palette number and data value, four little-endian bytes each.
constexpr std::uint64_t kRecordBytes = 20;
constexpr std::uint64_t kHeaderBytes = 4;
constexpr std::uint64_t kMaxMetadataBytes = 67108864;
constexpr std::size_t kRecordsPerRead = 4096;
constexpr std::size_t kCacheReserveLimit = 4096;
// Once the cache holds this many pairs, new ones are looked up each time; that costs speed but
// does not change the result.
constexpr std::size_t kCacheGrowthLimit = 65536;

std::uint32_t little_u32(const unsigned char* bytes) {
    return endian::load<std::uint32_t>(bytes, endian::little);
}

std::int32_t little_i32(const unsigned char* bytes) { return static_cast<std::int32_t>(little_u32(bytes)); }

// Names the field of a record that a read cut short after `got` bytes of a batch.
[[noreturn]] void fail_short_record(std::size_t got) {
    // A batch starts at a record, so the remainder is the place inside the broken record: 30 bytes
    // give 30 % 20 = 10 and 10 / 4 = 2, the Z message. Palette number and data value share one
    // text.
    static constexpr std::array<const char*, 5> kFieldFailures{"读取 KBDX X 失败", "读取 KBDX Y 失败", "读取 KBDX Z 失败",
                                                               "KBDX 文件意外结束", "KBDX 文件意外结束"};
    throw std::runtime_error(kFieldFailures[(got % kRecordBytes) / 4]);
}

// Palette number and data value to a runtime id, each pair asked of the
// registry once; an old skull with a Skull entity at its cell is the head the
// entity names.
class KbdxBlockResolver {
public:
    // Keeps references, so the registry and the metadata must outlive it. The entities must also
    // still sit at their file positions while records are resolved: read_blocks extracts them only
    // after read_records has returned.
    KbdxBlockResolver(const RuntimeRegistry& registry, const KbdxMetadata& metadata, std::uint64_t max_tree_bytes)
        : registry(registry),
          palette(metadata.palette),
          entities(metadata.block_entities),
          max_tree_bytes(max_tree_bytes) {
        cache.reserve(std::min(4 * palette.size(), kCacheReserveLimit));
        for (const auto& [block_id, name] : palette) {
            if (names_old_skull(name)) old_skull_blocks.insert(block_id);
        }
    }

    // The cache holds just the id for number and data. A head depends on the entity at this
    // position, so it is worked out per record and not cached; without an entity, or when no head
    // results, the plain id stays.
    std::uint32_t resolve_at(const BlockPos& at, std::uint32_t block_id, std::uint32_t data) {
        const std::uint32_t runtime_id = resolve(block_id, data);
        if (old_skull_blocks.empty() || !old_skull_blocks.contains(block_id)) return runtime_id;
        const auto entity = entities.find(at);
        if (entity == entities.end()) return runtime_id;
        return head_of_old_skull(registry, runtime_id, entity->second, max_tree_bytes).value_or(runtime_id);
    }

private:
    std::uint32_t resolve(std::uint32_t block_id, std::uint32_t data) {
        // The number fills the high half and data the low half, so no two pairs share a key:
        // number 3 with data 2 gives 0x300000002. The lookup itself uses the low 16 bits of data.
        const std::uint64_t key = (std::uint64_t{block_id} << 32) | data;
        if (const auto cached = cache.find(key); cached != cache.end()) return cached->second;
        const std::uint32_t runtime_id = lookup(block_id, static_cast<std::uint16_t>(data));
        if (cache.size() < kCacheGrowthLimit) cache.emplace(key, runtime_id);
        return runtime_id;
    }

    std::string block_name(std::uint32_t block_id) const {
        const auto named = palette.find(block_id);
        if (named == palette.end()) return {};
        std::string text(trim_characters(named->second, kCWhitespace));
        if (!text.empty() && text.find(':') == std::string::npos) text.insert(0, "minecraft:");
        return text;
    }

    // Has a result for every input: a name that cannot be resolved becomes minecraft:unknown if
    // the registry has it, else air. A number the palette does not list arrives here as an empty
    // name.
    std::uint32_t lookup(std::uint32_t block_id, std::uint16_t data) const {
        const std::string name = block_name(block_id);
        if (const auto found = resolve_bedrock_block_text(registry, name, data)) return *found;
        if (const auto found = registry.find_runtime_id_by_name("minecraft:unknown", {})) return *found;
        return registry.air_runtime_id;
    }

    const RuntimeRegistry& registry;
    const std::map<std::uint32_t, std::string>& palette;
    const BdxBlockEntityMap& entities;
    std::uint64_t max_tree_bytes;
    std::unordered_set<std::uint32_t> old_skull_blocks;
    std::unordered_map<std::uint64_t, std::uint32_t> cache;
};

std::vector<BlockRecord> read_records(std::istream& file, std::uint32_t count, KbdxBlockResolver& resolver) {
    // The stream stands behind the metadata, which was read first.
    if (!file.seekg(static_cast<std::streamoff>(kHeaderBytes))) throw std::runtime_error("KBDX 无法回到方块记录起点");
    std::vector<BlockRecord> records;
    // read_stream has checked count against the file size, so a short file cannot cause a large
    // reservation.
    records.reserve(count);
    std::vector<unsigned char> batch(kRecordsPerRead * kRecordBytes);
    for (std::uint32_t done = 0; done < count;) {
        // The last batch takes what is left: 10000 records are read as 4096, 4096 and 1808.
        const std::size_t take = std::min<std::size_t>(kRecordsPerRead, count - done);
        file.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(take * kRecordBytes));
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got < take * kRecordBytes) fail_short_record(got);
        for (std::size_t i = 0; i < take; ++i) {
            const unsigned char* record = batch.data() + i * kRecordBytes;
            const BlockPos at{little_i32(record), little_i32(record + 4), little_i32(record + 8)};
            records.push_back(
                BlockRecord{at.x, at.y, at.z, resolver.resolve_at(at, little_u32(record + 12), little_u32(record + 16))});
        }
        done += static_cast<std::uint32_t>(take);
    }
    return records;
}

// Sorted by position with the record that came last in the file kept at each.
void merge_by_position(std::vector<BlockRecord>& records) {
    // Must be stable: records at one position stay in file order, so the overwrite below ends with
    // the last of them.
    std::stable_sort(records.begin(), records.end(), [](const BlockRecord& a, const BlockRecord& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    });
    // Compacts in place; kept never runs ahead of i, so no unread record is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (kept > 0 && same_position(records[kept - 1], records[i])) {
            records[kept - 1] = records[i];
        } else {
            records[kept++] = records[i];
        }
    }
    records.resize(kept);
}

std::int32_t extent_of(std::int32_t low, std::int32_t high, char axis) {
    // In int64, as the difference of two int32 values can overflow int32. From -5 to 4 the span is
    // 9 and the extent 10, since both ends count.
    const std::int64_t span = std::int64_t{high} - low;
    if (span > kMaxBoundsSpan) throw std::runtime_error(std::string("KBDX ") + axis + " 尺寸超出 int32 范围");
    return static_cast<std::int32_t>(span + 1);
}

}  // namespace

Result<void> KbdxStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("无法打开 KBDX 文件: " + platform::narrow_path_text(path));
    std::error_code error;
    const std::uintmax_t file_size = std::filesystem::file_size(path, error);
    if (error) return make_error("无法确定 KBDX 文件大小: " + error.message());
    if (file_size < kHeaderBytes) return make_error("无法确定 KBDX 文件大小: 文件过短");
    return read_stream(file, file_size);
}

Result<void> KbdxStructure::read_stream(std::istream& file, std::uint64_t file_size) {
    return result_of_throwing("解析 KBDX 失败: ", [&] {
        std::array<unsigned char, 4> header{};
        if (!file.read(reinterpret_cast<char*>(header.data()), header.size())) {
            throw std::runtime_error("KBDX 文件意外结束");
        }
        const std::uint32_t count = little_u32(header.data());
        if (count == 0 || count > kMaxRecords) return make_error("KBDX 方块数量无效");
        // Computed in uint64; 3 records end at byte 64. The file's size alone sets the length of
        // the JSON: whatever follows the records is taken as metadata.
        const std::uint64_t records_end = kRecordBytes * count + kHeaderBytes;
        if (file_size < records_end) return make_error("KBDX 方块记录截断，期望偏移 " + std::to_string(records_end));
        const std::uint64_t metadata_bytes = file_size - records_end;
        if (metadata_bytes == 0) return make_error("KBDX 缺少元数据 JSON");
        if (metadata_bytes > kMaxMetadataBytes) {
            return make_error("KBDX 元数据大小超过限制 " + std::to_string(kMaxMetadataBytes));
        }
        if (!file.seekg(static_cast<std::streamoff>(records_end))) return make_error("KBDX 元数据偏移无效");
        std::string text(metadata_bytes, '\0');
        if (!file.read(text.data(), static_cast<std::streamsize>(metadata_bytes))) return make_error("KBDX 元数据截断");
        Result<KbdxMetadata> metadata = parse_kbdx_metadata(std::move(text), soft_memory_budget_);
        if (!metadata.ok) return make_error(metadata.error);
        // Reached only with usable metadata: a failure before this leaves the blocks of an earlier
        // read in place, while one inside read_blocks comes after they were cleared.
        read_blocks(file, count, metadata.value);
        return make_ok();
    });
}

void KbdxStructure::read_blocks(std::istream& file, std::uint32_t count, KbdxMetadata& metadata) {
    blocks.clear();
    block_entities.clear();
    block_count = 0;
    KbdxBlockResolver resolver(registry, metadata, soft_memory_budget_);
    std::vector<BlockRecord> records = read_records(file, count, resolver);
    // front() relies on count being at least 1, which read_stream has checked.
    BlockPos min{records.front().x, records.front().y, records.front().z};
    BlockPos max = min;
    for (const BlockRecord& r : records) {
        grow_bounds(min, max, BlockPos{r.x, r.y, r.z});
    }
    // Checked before the shift, which would not fit int32 otherwise.
    const Size extent{extent_of(min.x, max.x, 'X'), extent_of(min.y, max.y, 'Y'), extent_of(min.z, max.z, 'Z')};
    // Leaves one record per position, which the loop below depends on: a duplicate would be
    // counted twice.
    merge_by_position(records);
    for (BlockRecord& r : records) {
        const BlockPos original{r.x, r.y, r.z};
        r = BlockRecord{r.x - min.x, r.y - min.y, r.z - min.z, r.runtime_id};
        // The metadata's node moves over: the two maps never hold an entity twice.
        if (auto entity = metadata.block_entities.extract(original); !entity.empty()) {
            // Changing the key through the node handle avoids copying the bytes. Entities at
            // positions without a record are never extracted and go away with the metadata.
            entity.key() = BlockPos{r.x, r.y, r.z};
            block_entities.insert(std::move(entity));
        }
        if (r.runtime_id != registry.air_runtime_id) ++block_count;
    }
    // Positions are unique by now, so an unstable sort still gives one definite order.
    std::sort(records.begin(), records.end(), [](const BlockRecord& a, const BlockRecord& b) {
        if (a.y != b.y) return a.y < b.y;
        if (a.z != b.z) return a.z < b.z;
        return a.x < b.x;
    });
    blocks.assign(std::move(records), extent);
    block_count = blocks.non_air_count(block_count, registry.air_runtime_id);
}

Result<ChunkDataMap> KbdxStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return blocks.materialize(positions, true, cell_blocks_of(registry),
                              BlockRecordFailures{"KBDX offset moves block outside int32 range",
                                                  "KBDX chunk index 超过 uint32 容量"});
}

Result<BlockEntityMap> KbdxStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap result;
    // Each requested chunk gets an entry, even when no entity falls into it.
    for (const ChunkPos& pos : positions) result.try_emplace(pos);
    const BlockPos offset = blocks.offset();
    const auto fits = [](std::int64_t v) {
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    };
    for (const auto& [pos, bytes] : block_entities) {
        // Summed in int64 so that a result outside int32 is seen and not wrapped. The check comes
        // before the chunk filter, so an entity out of range fails the call even if its chunk was
        // not asked for.
        const std::int64_t x = std::int64_t{pos.x} + offset.x;
        const std::int64_t y = std::int64_t{pos.y} + offset.y;
        const std::int64_t z = std::int64_t{pos.z} + offset.z;
        if (!fits(x) || !fits(y) || !fits(z)) {
            return make_block_entities_error("KBDX offset moves entity outside int32 range");
        }
        // Floored, not truncated, so that negative positions get the right chunk: x = -1 is chunk
        // -1, cell 15, and x = 35 is chunk 2, cell 3.
        const auto column = result.find(ChunkPos{static_cast<std::int32_t>(floor_div16(x)),
                                                 static_cast<std::int32_t>(floor_div16(z))});
        if (column == result.end()) continue;
        column->second.push_back(
            BlockEntity{{static_cast<std::int32_t>(floor_mod16(x)), static_cast<std::int32_t>(y - kWorldFloorOffset),
                         static_cast<std::int32_t>(floor_mod16(z))},
                        bytes});
    }
    return make_value(std::move(result));
}

}  // namespace korvel
