/*
 * Exports a structure in two phases. The builder first walks the chunk columns and sorts every
 * non-air block into a group keyed by block text and aux, then writes the palette and the groups
 * as one JSON text into a V4 or V5 sink. All growth during the walk is charged to one hold, which
 * is what stops an export that outgrows the budget. Going over the budget is returned as an error,
 * while failed reads are thrown and turned into a result at the outermost call. The output is not
 * opened until the whole walk has succeeded.
 */
#include "formats/fuhong_gangban/fuhong_writer.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"
#include "core/column_walk.hpp"
#include "core/format_ids.hpp"
#include "core/map_entry_bytes.hpp"
#include "core/options.hpp"
#include "core/output_progress.hpp"
#include "formats/common/held_block_entities.hpp"
#include "formats/fuhong_gangban/fuhong_output.hpp"
#include "formats/fuhong_gangban/fuhong_writer_blocks.hpp"
#include "formats/fuhong_gangban/fuhong_writer_hold.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tree_footprint.hpp"
#include "platform/result_of_throwing.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

constexpr const char* kBudgetMessage = "FuHong writer 的 JSON 坐标数组超过 soft_memory_budget；当前协议不支持安全 spool";
constexpr const char* kBlockEntitiesMessage = "FuHong writer 的方块实体超过 soft_memory_budget；当前协议不支持安全 spool";

// The three arrays run in parallel: index i of each gives one block. Whether a block carries an
// extra depends on its text alone, so a group has either one extra per block, in the same order,
// or none.
struct FuHongBlockGroup {
    std::vector<std::int32_t> xs;
    std::vector<std::int32_t> ys;
    std::vector<std::int32_t> zs;
    FuHongExtrasText extras;  // none while the group's blocks carry no extra element
};

struct BlockPosHash {
    std::size_t operator()(const BlockPos& pos) const noexcept {
        // Coordinates are widened with their sign and then made unsigned, so negative values wrap
        // in a defined way and the products cannot overflow a signed type.
        std::uint64_t hash = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.x)) * 2654435769u +
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.y));
        return static_cast<std::size_t>(hash * 2654435769u + static_cast<std::uint64_t>(static_cast<std::int64_t>(pos.z)));
    }
};

// The NBT bytes of a column's block entities by structure position, the first
// of a cell kept; each is made a tree only when its block carries an extra.
using BlockEntityIndex = std::unordered_map<BlockPos, std::vector<std::uint8_t>*, BlockPosHash>;
constexpr std::uint64_t kIndexEntryBytes = kHashNodeBytes<BlockPos, std::vector<std::uint8_t>*>;

// What one runtime identifier becomes: its group, its palette index and whether it carries extras.
struct SpelledBlock {
    std::string name;
    // Points into groups_, a std::map, whose elements stay in place while others are added.
    FuHongBlockGroup* group = nullptr;
    std::int32_t palette_index = 0;
    bool has_extra = false;
};

class FuHongDocumentBuilder {
public:
    FuHongDocumentBuilder(const IStructure& structure, const RuntimeRegistry& registry, std::uint64_t budget)
        : structure_(structure), registry_(registry), hold_(budget), size_(structure.size()) {
        // Air takes palette index 0 before the walk, so the first other name collected gets index
        // 1.
        add_palette_name("minecraft:air");
    }

    // Walks the chunks x by x; fails once the blocks' coordinates, or they
    // with the block entities held, take more than the budget allows.
    Result<void> collect(std::uint64_t budget) {
        const ColumnWalk walk(structure_, 1, budget, ColumnOrder::x_rows);
        for (std::uint64_t index = 0; index < walk.span_count(); ++index) {
            const ColumnSpan span = walk.span(index);
            // One column is collected at a time, so only that column's block entity bytes are held
            // next to the groups.
            if (Result<void> collected = collect_chunk(walk.position(span.row, span.begin)); !collected.ok) {
                return collected;
            }
        }
        return make_ok();
    }

    // A group is created only when a non-air block is spelled, and that block is added right
    // after, so no groups means no blocks.
    bool empty() const { return groups_.empty(); }

    // The units `serialise` reports: each collected block's three coordinates.
    std::uint64_t coordinates() const { return hold_.coordinates(); }

    // Palette names are written in the order they were first met, while the entries follow the
    // order of the map; the index in each entry ties the two together. Call it only after collect
    // has succeeded.
    void serialise(FuHongTextSink& sink, OutputProgress& progress) const {
        sink.write("{\"BlocksList\":[");
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            if (i > 0) sink.write(",");
            sink.write(nlohmann::json(palette_[i]).dump());
        }
        sink.write("],\"Build_Info\":{},\"FuHongBuild\":[{\"block\":[");
        bool first = true;
        for (const auto& [key, group] : groups_) {
            if (!first) sink.write(",");
            first = false;
            // The lookup cannot miss: spell adds a name to the palette before it creates a group
            // under that name.
            write_entry(sink, palette_index_.at(key.first), key.second, group, progress);
        }
        sink.write("],\"startX\":0,\"startZ\":0}],\"TimeUsed\":\"0ms\"}");
    }

private:
    // Loads the column's block entities before its blocks, because add_block looks each one up as
    // it meets its cell. The two budget messages are returned; a structure that fails to read is
    // thrown.
    Result<void> collect_chunk(ChunkPos chunk) {
        const std::vector<ChunkPos> positions{chunk};
        std::optional<std::vector<BlockEntity>> entities = chunk_block_entities(positions);
        // The index built next is paid for here as well, one node per entity, even for entities it
        // will leave out.
        if (!entities || !hold_.hold_column(block_entity_list_bytes(*entities) + kIndexEntryBytes * entities->size())) {
            return make_error(kBlockEntitiesMessage);
        }
        // The index holds pointers into entities, so that vector must neither grow nor go away
        // while the cells are walked.
        const BlockEntityIndex block_entities = index_of(*entities, chunk);
        const auto chunks = structure_.get_chunks_primary_layer(positions);
        if (!chunks.ok) throw std::runtime_error("生成 FuHong chunk 失败: " + chunks.error);
        const auto column = chunks.value.find(chunk);
        // Cuts the last chunk at the structure's edge: with a size of 20, chunk 1 covers x from 16
        // to 19, since min(32, 20) is 20.
        const std::int32_t x_end = std::min(chunk.x * 16 + 16, size_.x);
        const std::int32_t z_end = std::min(chunk.z * 16 + 16, size_.z);
        for (std::int32_t y = 0; y < size_.y; ++y) {
            // A null layer stands for air throughout, so sub-chunks that are absent add no blocks.
            const BlockLayer* layer = subchunk_layer(column == chunks.value.end() ? nullptr : &column->second, y);
            const auto local_y = static_cast<std::uint32_t>(floor_mod16(y));
            for (std::int32_t z = chunk.z * 16; z < z_end; ++z) {
                for (std::int32_t x = chunk.x * 16; x < x_end; ++x) {
                    const std::uint32_t id =
                        layer == nullptr
                            ? registry_.air_runtime_id
                            : (*layer)[frame_layer_index(static_cast<std::uint32_t>(x - chunk.x * 16), local_y,
                                                         static_cast<std::uint32_t>(z - chunk.z * 16))];
                    if (id == registry_.air_runtime_id) continue;
                    // The block is charged before its coordinates are stored. A refusal here is
                    // put down to the coordinates alone; the check below covers them together with
                    // the block entities, hence the other message.
                    if (!hold_.add_block()) return make_error(kBudgetMessage);
                    if (!hold_.within_budget() || !add_block(id, BlockPos{x, y, z}, block_entities)) {
                        return make_error(kBlockEntitiesMessage);
                    }
                }
            }
        }
        // The entity bytes die with this call, so their charge is dropped before the next column
        // is loaded. Coordinates and extras stay charged.
        hold_.release_column();
        return make_ok();
    }

    const BlockLayer* subchunk_layer(const ChunkData* column, std::int32_t y) const {
        if (column == nullptr) return nullptr;
        const auto sub = column->subchunks.find(static_cast<std::int32_t>(subchunk_key_of_height(y)));
        return sub == column->subchunks.end() ? nullptr : &sub->second.layers[0];
    }

    // The column's entities, each charged as the structure hands it over to
    // what the budget has left; none once they pass it.
    std::optional<std::vector<BlockEntity>> chunk_block_entities(const std::vector<ChunkPos>& positions) const {
        BlockEntityAccount account(hold_.room(), kIndexEntryBytes);
        auto entities = structure_.get_block_entities_charged(positions, nullptr, account);
        // Asked before the result's own status, so a read that failed after passing the budget is
        // reported as a budget error and not thrown as a broken structure.
        if (account.exceeded()) return std::nullopt;
        if (!entities.ok) throw std::runtime_error("生成 FuHong NBT 失败: " + entities.error);
        const auto found = entities.value.find(positions.front());
        return found == entities.value.end() ? std::vector<BlockEntity>{} : std::move(found->second);
    }

    static BlockEntityIndex index_of(std::vector<BlockEntity>& entities, ChunkPos chunk) {
        BlockEntityIndex index;
        for (BlockEntity& entity : entities) {
            // Skipped before it can claim the cell, so a later entity with bytes at the same
            // position is still indexed.
            if (entity.nbt.empty()) continue;
            // Entity positions are local to the chunk in x and z: in chunk 2, a local x of 5
            // becomes 37. Height is shifted by the world floor offset so that it matches the walk,
            // which starts at 0.
            const BlockPos position{chunk.x * 16 + entity.position.x, entity.position.y + kWorldFloorOffset,
                                    chunk.z * 16 + entity.position.z};
            index.emplace(position, &entity.nbt);
        }
        return index;
    }

    // The block's coordinates and, when it carries one, its extra element;
    // false when the element does not fit the budget.
    bool add_block(std::uint32_t id, BlockPos position, const BlockEntityIndex& block_entities) {
        SpelledBlock& spelled = spell(id);
        FuHongBlockGroup& group = *spelled.group;
        group.xs.push_back(position.x);
        group.ys.push_back(position.y);
        group.zs.push_back(position.z);
        // From here on an element must be appended even when no block entity is found; a null
        // compound gives a default one. Leaving it out would shift the extras against the
        // coordinates.
        if (!spelled.has_extra) return true;
        std::unique_ptr<nbt::tag_compound> compound;
        if (const auto entity = block_entities.find(position); entity != block_entities.end()) {
            std::optional<std::unique_ptr<nbt::tag_compound>> read = compound_within_room(*entity->second);
            if (!read) return false;
            compound = std::move(*read);
            // A cell is walked once: its bytes are no longer needed.
            hold_.release_column_part(nbt::allocation_bytes(entity->second->capacity()));
            std::vector<std::uint8_t>().swap(*entity->second);
        }
        return hold_.append_extra(group.extras, fuhong_extra_json(spelled.name, compound.get()).dump());
    }

    // The compound the bytes hold, its tree within what the budget has left;
    // none past it. What else the NBT library refuses is thrown.
    std::optional<std::unique_ptr<nbt::tag_compound>> compound_within_room(const std::vector<std::uint8_t>& bytes) const {
        // Read once, because the message compared below contains this very number.
        const std::uint64_t room = hold_.room();
        try {
            return le_bytes_to_compound(bytes, room);
        } catch (const nbt::io::input_error& error) {
            // The library reports an exceeded tree budget only through its message, so the text is
            // what separates it from damaged NBT, which is rethrown.
            if (error.what() == nbt::tree_budget_message(room)) return std::nullopt;
            throw;
        }
    }

    // Spelling an identifier may probe every aux value, so the result is kept for each runtime
    // identifier. The reference returned stays valid when the map grows.
    SpelledBlock& spell(std::uint32_t id) {
        const auto cached = spelled_.find(id);
        if (cached != spelled_.end()) return cached->second;
        FuHongBlockText text = fuhong_block_text(registry_, id);
        SpelledBlock spelled;
        spelled.palette_index = add_palette_name(text.name);
        spelled.has_extra = has_fuhong_extra_data(text.name);
        // Identifiers that spell to the same name and aux share one group. The name is moved away
        // only on the next line, after its last use here.
        spelled.group = &groups_[{text.name, text.aux}];
        spelled.name = std::move(text.name);
        return spelled_.emplace(id, std::move(spelled)).first->second;
    }

    std::int32_t add_palette_name(const std::string& name) {
        // The size before the push is the new name's index. For a known name emplace changes
        // nothing and the earlier index is returned.
        const auto [entry, added] = palette_index_.emplace(name, static_cast<std::int32_t>(palette_.size()));
        if (added) palette_.push_back(name);
        return entry->second;
    }

    // Formats the array in pieces of a few KiB: one sink write per piece, not
    // per number. The numbers of each piece written are reported.
    static void write_integers(FuHongTextSink& sink, const std::vector<std::int32_t>& values,
                               OutputProgress& progress) {
        // Room for a comma, the longest int32 ("-2147483648") and the closing bracket.
        constexpr std::size_t kLongestItem = 13;
        char piece[4096];
        char* out = piece;
        *out++ = '[';
        std::size_t reported = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Checked before each item, which uses at most 12 of the 13 bytes (comma and number),
            // so the closing bracket fits after the last one.
            if (static_cast<std::size_t>(piece + sizeof piece - out) < kLongestItem) {
                sink.write(std::string_view(piece, static_cast<std::size_t>(out - piece)));
                out = piece;
                // Reports only the numbers in the piece just written. With 2000 two-digit values
                // the first piece fills at i = 1362, so 1362 are reported here and the other 638
                // at the end.
                progress.advance(i - reported);
                reported = i;
            }
            // Depends on the index and not on the place in the piece, so a new piece starts with
            // the comma that joins it to the one before.
            if (i > 0) *out++ = ',';
            out = std::to_chars(out, piece + sizeof piece, values[i]).ptr;
        }
        *out++ = ']';
        sink.write(std::string_view(piece, static_cast<std::size_t>(out - piece)));
        progress.advance(values.size() - reported);
    }

    // Writes [palette index, aux, xs, ys, zs], with the extras as a sixth element only when the
    // group has some.
    static void write_entry(FuHongTextSink& sink, std::int32_t palette_index, std::int32_t aux,
                            const FuHongBlockGroup& group, OutputProgress& progress) {
        sink.write("[" + std::to_string(palette_index) + "," + std::to_string(aux) + ",");
        write_integers(sink, group.xs, progress);
        sink.write(",");
        write_integers(sink, group.ys, progress);
        sink.write(",");
        write_integers(sink, group.zs, progress);
        if (!group.extras.pieces.empty()) {
            sink.write(",[");
            for (const std::string& piece : group.extras.pieces) sink.write(piece);
            sink.write("]");
        }
        sink.write("]");
    }

    const IStructure& structure_;
    const RuntimeRegistry& registry_;
    FuHongWriterHold hold_;
    Size size_;
    // Kept in step with palette_index_: the index stored for a name is its place in this list.
    std::vector<std::string> palette_;
    std::unordered_map<std::string, std::int32_t> palette_index_;
    // Ordered by name (byte-wise), then aux: the order of the output entries.
    std::map<std::pair<std::string, std::int32_t>, FuHongBlockGroup> groups_;
    std::unordered_map<std::uint32_t, SpelledBlock> spelled_;
};

Result<void> write_document(const FuHongDocumentBuilder& document, StructureId target,
                            const std::filesystem::path& output, const ConversionCallbacks& callbacks) {
    // The total is taken after the walk and equals what serialise reports, since every coordinate
    // array reports its full length.
    OutputProgress progress(callbacks, document.coordinates());
    if (target == kFuHongV4Id) {
        FuHongV4FileSink sink(output);
        if (Result<void> opened = sink.open_check(); !opened.ok) return opened;
        document.serialise(sink, progress);
        return sink.finish();
    }
    FuHongV5FileSink sink(output);
    if (Result<void> opened = sink.open_check(); !opened.ok) return opened;
    document.serialise(sink, progress);
    // Finishing can fail too, so its result is the result of the export.
    return sink.finish();
}

}  // namespace

// Checks target, size and budget before any block is read, then runs the walk and the writing
// where exceptions become an error with the given prefix.
Result<void> write_fuhong(const IStructure& structure, RuntimeRegistry& registry, StructureId target,
                          const std::filesystem::path& output, const ConversionOptions& options) {
    if (target != kFuHongV4Id && target != kFuHongV5Id) return make_error("FuHong writer 收到不支持的版本");
    const Size size = structure.size();
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) < 1) {
        return make_error("FuHong 输出尺寸无效");
    }
    if (options.limits.soft_memory_budget < kMinimumWriterBudget) {
        return make_error("FuHong writer soft_memory_budget 至少需要 64 KiB");
    }
    const std::uint64_t budget = options.limits.soft_memory_budget;
    return result_of_throwing("序列化 FuHong 失败: ", [&] {
        // Turns away a structure that is plainly too large without walking it. A count that fails
        // is ignored.
        if (const auto count = structure.count_non_air_blocks();
            count.ok && count.value > FuHongWriterHold::block_limit(budget)) {
            return make_error(kBudgetMessage);
        }
        FuHongDocumentBuilder document(structure, registry, budget);
        // The count may be unknown or wrong: the walk holds to the same limit.
        if (Result<void> collected = document.collect(budget); !collected.ok) return collected;
        // A structure of nothing but air is an error, and no file is opened for it.
        if (document.empty()) return make_error("FuHong 未导出任何方块");
        return write_document(document, target, output, options.callbacks);
    });
}

}  // namespace korvel
