/*
 * Reads a Schem file by walking its NBT tags once from a decompressing stream, filling the size,
 * the palette tables and the block entities as their tags turn up. The block data takes one of two
 * ways: it is copied to a locked spool file, usually with a row index built on the way, or it is
 * deferred for streaming. A deferred read may even stop at the block data and keep its stream
 * open; consume_open_block_data then hands the bytes to a callback and walks the remaining tags.
 * Since tags come in any order, checks that need several of them wait for finish_read. Block
 * entities are made later, per chunk request, under their own mutex.
 */
#include "formats/schem/schem_structure.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"
#include "formats/common/block_entities_by_chunk.hpp"
#include "formats/schem/schem_nbt_skip.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/java_held_block_entity.hpp"
#include "formats/schem/schem_read_buffers.hpp"
#include "formats/schem/schem_spool_file.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/output_file_buffer.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

using nbt::tag_type;

namespace {

constexpr std::size_t kCopyPieceBytes = std::size_t{1} << 16;
constexpr const char* kSpoolWriteFailure = "写入 Schem 临时 BlockData 失败";
constexpr std::size_t kMaxSchemPaletteEntries = 0x100000;
// The dense table is indexed directly by palette index, so this bounds it to 1,048,576 entries
// however sparse the indices are.
constexpr std::uint32_t kMaxDensePaletteIndex = 0xFFFFF;
constexpr std::uint32_t kMaxDeferredPaletteIndex = 0xFFFF;

// Leaves the stream failed as well as throwing, so later reads from it cannot appear to succeed.
// The exception becomes a failed Result in the result_of_throwing call around the walk.
[[noreturn]] void fail_input(std::istream& in, const char* message) {
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

std::int32_t read_checked_int32(nbt::io::stream_reader& reader) {
    std::int32_t value = 0;
    reader.read_num(value);
    // Checked after the read, so that a file cut short does not pass on a number that was never in
    // it.
    if (!reader.get_istr()) fail_input(reader.get_istr(), "NBT 数据意外结束");
    return value;
}

// Width x Height x Length in 64 bits; empty on overflow.
std::optional<std::uint64_t> block_volume_of(const Size& size) {
    const auto x = static_cast<std::uint64_t>(size.x);
    const auto y = static_cast<std::uint64_t>(size.y);
    const auto z = static_cast<std::uint64_t>(size.z);
    if (x != 0 && y > std::numeric_limits<std::uint64_t>::max() / x) return std::nullopt;
    const std::uint64_t xy = x * y;
    if (xy != 0 && z > std::numeric_limits<std::uint64_t>::max() / xy) return std::nullopt;
    return xy * z;
}

bool all_axes_positive(const Size& size) { return size.x > 0 && size.y > 0 && size.z > 0; }

// Feeds copied block-data bytes through a varint decoder that records the
// row index and the largest index, and counts non-air blocks when the palette
// table is already known.
class CopyIndexer {
public:
    CopyIndexer(schem::RowIndex& index, std::uint64_t width, std::uint64_t volume,
                const std::vector<std::uint32_t>* dense_palette, std::uint32_t air)
        : index_(index), width_(width), volume_(volume), dense_(dense_palette), air_(air) {
        // Without a palette table every flag stays 0 and non_air() stays 0, so copy_block_data
        // marks the count as not valid.
        if (dense_ == nullptr) return;
        // A palette shorter than 128 leaves the remaining flags at 0. Indices beyond it count as
        // no block here and are refused by finish_read through the largest index.
        const std::size_t known = std::min(kOneByteValues, dense_->size());
        for (std::size_t value = 0; value < known; ++value) one_byte_is_block_[value] = (*dense_)[value] != air_;
    }

    // Null on success, else the failure text.
    const char* feed(const std::uint8_t* bytes, std::size_t count) {
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        for (std::size_t i = 0; i < count; ++i) {
            // Eight one-byte entries at once, where no entry is in progress.
            while (length_ == 0 && count - i >= 8 && volume_ - entry_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                if ((word & kHighBits) != 0) break;
                if (needs_no_index_entry(8)) {
                    complete_one_byte_entries(bytes + i);
                } else {
                    // The batch may cross a row or segment start here, so each entry is offered to
                    // the index. That comes before complete_entry, which moves row_ and x_ on to
                    // the next entry.
                    for (std::size_t k = 0; k < 8; ++k) {
                        index_.note_entry(row_, x_, position_++);
                        complete_entry(bytes[i + k]);
                    }
                }
                i += 8;
            }
            // The batches may have used up the piece exactly; reading bytes[i] would then go past
            // its end.
            if (i == count) break;
            const std::uint8_t byte = bytes[i];
            if (length_ == 0) {
                // Tested only at the start of an entry, which keeps entry_ from ever passing
                // volume_; the unsigned subtraction in the batch loop depends on that.
                if (entry_ >= volume_) return "Schem BlockData 方块数超过 size";
                index_.note_entry(row_, x_, position_);
            }
            // An entry has at most five bytes, so the fifth may not announce a sixth.
            if (length_ == 4 && (byte & 0x80) != 0) return "Schem varint 过长";
            // Seven bits per byte, lowest first: 0xAC 0x02 gives 44, then 2 << 7 = 256 on top, so
            // 300.
            value_ |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * length_);
            ++length_;
            ++position_;
            if ((byte & 0x80) == 0) {
                // Five bytes carry 35 bits, hence the 64-bit value_. A fifth byte of 0x10 adds 16
                // << 28 = 2^32, one past the largest index allowed.
                if (value_ > 0xFFFFFFFFull) return "Schem varint 超出 uint32 范围";
                complete_entry(static_cast<std::uint32_t>(value_));
            }
        }
        return nullptr;
    }

    const char* finish() const {
        if (length_ != 0) return "Schem BlockData 以截断 varint 结束";
        if (entry_ != volume_ || x_ != 0) return "Schem BlockData 方块数与 size 不一致";
        return nullptr;
    }

    std::uint32_t largest_index() const { return largest_; }
    std::uint64_t non_air() const { return non_air_; }

private:
    static constexpr std::size_t kOneByteValues = 128;

    // The next n entries stay inside one row and one index segment after its
    // start, so none of them is recorded in the row index.
    bool needs_no_index_entry(std::uint64_t n) const {
        const std::uint64_t in_segment = x_ % schem::kRowSegmentEntries;
        return in_segment != 0 && in_segment + n <= schem::kRowSegmentEntries && width_ - x_ >= n;
    }

    // Eight entries of one byte each. The sums take no branch on the data:
    // block and air alternate in runs no predictor follows.
    void complete_one_byte_entries(const std::uint8_t* bytes) {
        std::uint32_t largest = largest_;
        std::uint64_t blocks = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            largest = std::max<std::uint32_t>(largest, bytes[k]);
            blocks += one_byte_is_block_[bytes[k]];
        }
        largest_ = largest;
        non_air_ += blocks;
        position_ += 8;
        entry_ += 8;
        x_ += 8;
        // An equality test is enough, as needs_no_index_entry has made sure that the eight entries
        // end at or before the end of the row.
        if (x_ == width_) {
            x_ = 0;
            ++row_;
        }
    }

    bool is_block(std::uint32_t value) const {
        // The flags answer for all values below 128; larger ones look in the dense table, and an
        // index outside it counts as no block.
        if (value < kOneByteValues) return one_byte_is_block_[value] != 0;
        return dense_ != nullptr && value < dense_->size() && (*dense_)[value] != air_;
    }

    void complete_entry(std::uint32_t value) {
        largest_ = std::max(largest_, value);
        non_air_ += is_block(value) ? 1 : 0;
        if (++x_ == width_) {
            x_ = 0;
            // row_ runs through the rows of all layers in file order, so a structure has Height x
            // Length of them.
            ++row_;
        }
        ++entry_;
        // Clearing value_ and length_ marks that no entry is in progress, which is what lets the
        // next batch start.
        value_ = 0;
        length_ = 0;
    }

    schem::RowIndex& index_;
    std::uint64_t width_;
    std::uint64_t volume_;
    const std::vector<std::uint32_t>* dense_;
    std::uint32_t air_;
    std::array<std::uint8_t, kOneByteValues> one_byte_is_block_{};
    std::uint64_t entry_ = 0;
    std::uint64_t row_ = 0;
    std::uint64_t x_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t value_ = 0;
    int length_ = 0;
    std::uint32_t largest_ = 0;
    std::uint64_t non_air_ = 0;
};

}  // namespace

// What one walk has met so far, shared by the nested tag walkers. It refers to the reader and
// stream without owning them, so it must not outlive the ReadStreams that holds all three.
struct SchemStructure::ReadSession {
    // Where a read that stopped at the block data resumes, innermost first.
    enum class Level { blocks, document, root_children };

    std::filesystem::path path;
    nbt::io::stream_reader& reader;
    std::istream& in;
    // Its failures name the spool file and the system's reason.
    std::optional<platform::FileStream> spool{};
    bool document_found = false;
    bool size_seen = false;
    bool palette_seen = false;
    bool block_data_seen = false;
    bool indexed_during_copy = false;
    bool stopped_at_block_data = false;
    // Filled while a stopped walk unwinds, so a stop inside Blocks under an unnamed root gives
    // blocks, document, root_children. finish_single_pass resumes them in that order.
    std::vector<Level> open_levels{};
    std::uint32_t largest_index_seen = 0;
};

// The decompressing reader of one read, kept by the structure when the read
// stops at the block data.
struct SchemStructure::ReadStreams {
    ReadStreams(const std::filesystem::path& path, std::uint64_t max_tree_bytes)
        : file(path, std::ios::binary),
          in(file, schem::file_read_buffer_bytes(path)),
          reader(in, endian::big, max_tree_bytes),
          session{.path = path, .reader = reader, .in = in} {}

    std::ifstream file;
    zlib::izlibstream in;
    nbt::io::stream_reader reader;
    ReadSession session;
};

SchemStructure::SchemStructure(RuntimeRegistry& registry_ref, StructureId id) : registry(registry_ref), id_(id) {}

// The spool file belongs to the structure, so it has to be removed here if no later read has done
// so.
SchemStructure::~SchemStructure() { reset_deferred_block_data(); }

std::string_view SchemStructure::name() const { return id_ == kSchemV1Id ? "SchemV1" : "SchemV2"; }

void SchemStructure::set_offset(BlockPos offset) {
    offset_ = offset;
    // Derived from base_size, so the offset must be set again whenever the size changes; a
    // successful read does so after its last size tag or when it stops.
    effective_size = extent_with_offset(base_size, offset);
}

// Returns the block-data side of the structure to empty, for a new read and for destruction. A
// kept stream is dropped first, and the spool file is removed while its lock is still held, so
// that it does not lie there unlocked.
void SchemStructure::reset_deferred_block_data() {
    {
        std::lock_guard<std::mutex> lock(open_read_mutex);
        open_read.reset();
    }
    if (!spool_path.empty()) platform::remove_quietly(spool_path);
    spool_path.clear();
    spool_lock.release();
    source_path.clear();
    row_index.clear();
    volume = 0;
    non_air_count = 0;
    block_data_bytes = 0;
    palette_max_index = 0;
    non_air_count_valid = false;
    block_data_deferred = false;
    // Held to the end of the function, as the palette caches below are guarded by this mutex.
    std::lock_guard<std::mutex> lock(palette_cache_mutex);
    air_palette_index = 0;
    shared_palette.reset();
    palette_air_flags.clear();
}

// Clears everything an earlier read left, so one structure can read several files in turn.
// Exceptions thrown while walking come back as a failed Result with the format's name in front.
// Not to be run beside the other methods: most fields reset here are not guarded by a mutex.
Result<void> SchemStructure::read(const std::filesystem::path& path) {
    reset_deferred_block_data();
    palette_map.clear();
    palette_runtime_ids.clear();
    waterlogged_indices.clear();
    water_runtime_id.reset();
    java_block_entities.clear();
    entity_block_texts.clear();
    {
        std::lock_guard<std::mutex> lock(bedrock_entities_mutex);
        entity_cells.reset();
    }
    kept_entities.clear();
    kept_entities.set_limit(soft_memory_budget);
    base_size = Size{};
    offset_ = BlockPos{};
    effective_size = Size{};
    return result_of_throwing("解析 " + std::string(name()) + " 失败: ", [&] {
        auto streams = std::make_unique<ReadStreams>(path, soft_memory_budget);
        if (!streams->file) return make_error("无法打开 Schem 文件: " + platform::utf8_path_text(path));
        ReadSession& session = streams->session;
        Result<void> walked = read_document(session);
        if (!walked.ok) return walked;
        // A walk that reached the end is checked as a whole. One that stopped has passed
        // can_stop_at_block_data instead, and its stream moves into open_read, where
        // consume_open_block_data picks it up.
        if (!session.stopped_at_block_data) return finish_read(session);
        set_offset(BlockPos{});
        std::lock_guard<std::mutex> lock(open_read_mutex);
        open_read = std::move(streams);
        return make_ok();
    });
}

// Accepts two shapes: a root compound named Schematic is the document itself, while an unnamed
// root holds the document as a child. Any other root name is refused.
Result<void> SchemStructure::read_document(ReadSession& session) {
    nbt::io::stream_reader& reader = session.reader;
    if (reader.read_type(true) != tag_type::Compound) return make_error("Schem 根标签不是 Compound");
    const std::string root_name = reader.read_string();
    // Named when the block data is copied, so a read that copies none leaves no name.
    spool_path.clear();
    spool_lock.release();
    if (root_name == "Schematic") {
        session.document_found = true;
        return walk_schematic_document(session, false);
    }
    if (!root_name.empty()) return make_error("Schem 根标签缺少 Schematic 文档");
    return walk_root_children(session);
}

Result<void> SchemStructure::walk_root_children(ReadSession& session) {
    nbt::io::stream_reader& reader = session.reader;
    for (;;) {
        const tag_type type = reader.read_type(true);
        if (type == tag_type::End) return make_ok();
        const std::string child = reader.read_string();
        if (type == tag_type::Compound && child == "Schematic") {
            session.document_found = true;
            Result<void> walked = walk_schematic_document(session, false);
            if (!walked.ok) return walked;
            if (session.stopped_at_block_data) {
                // The inner walkers have already added their levels, so the root's goes last.
                session.open_levels.push_back(ReadSession::Level::root_children);
                return make_ok();
            }
        } else {
            schem::skip_nbt_payload(reader, type, 0);
        }
    }
}

// Handles the tags of one compound up to its End, and calls itself once for a Blocks compound with
// inside_blocks set. It can also start in the middle of a compound, which is how
// finish_single_pass continues a stopped read.
Result<void> SchemStructure::walk_schematic_document(ReadSession& session, bool inside_blocks) {
    nbt::io::stream_reader& reader = session.reader;
    for (;;) {
        const tag_type type = reader.read_type(true);
        if (type == tag_type::End) return make_ok();
        const std::string tag_name = reader.read_string();
        Result<void> handled = make_ok();
        // The same array is called BlockData beside the palette and Data within Blocks; a tag with
        // the other level's name is skipped like an unknown one.
        const bool block_array = type == tag_type::Byte_Array &&
                                 ((tag_name == "BlockData" && !inside_blocks) || (tag_name == "Data" && inside_blocks));
        if (tag_name == "Width") {
            handled = read_size_tag(session, type, base_size.x);
        } else if (tag_name == "Height") {
            handled = read_size_tag(session, type, base_size.y);
        } else if (tag_name == "Length") {
            handled = read_size_tag(session, type, base_size.z);
        } else if (tag_name == "Offset") {
            handled = read_offset_tag(session, type);
        } else if (tag_name == "Palette" && type == tag_type::Compound) {
            handled = read_palette_compound(session);
        } else if (tag_name == "Blocks" && type == tag_type::Compound && !inside_blocks && id_ == kSchemV1Id) {
            handled = make_error(kSchemV1MeetsBlocksLayout);
        } else if (block_array) {
            // A V1 structure takes BlockData and any other takes Data, so a BlockData array met by
            // a V2 structure is skipped, not read.
            const bool own_layout = (id_ == kSchemV1Id) == (tag_name == "BlockData");
            if (!own_layout) {
                schem::skip_nbt_payload(reader, type, 0);
            } else if (session.block_data_seen) {
                // block_data_seen stays set when a stopped read resumes, so a second array after
                // the streamed one is caught here too.
                handled = make_error("Schem 包含重复 BlockData/Data");
            } else {
                handled = read_block_data(session);
            }
        } else if (tag_name == "Blocks" && type == tag_type::Compound && !inside_blocks) {
            handled = walk_schematic_document(session, true);
        } else if ((tag_name == "BlockEntities" || (tag_name == "TileEntities" && !inside_blocks)) &&
                   type == tag_type::List) {
            handled = read_block_entities(session, inside_blocks);
        } else {
            schem::skip_nbt_payload(reader, type, 0);
        }
        if (!handled.ok) return handled;
        // The stream now stands at the first byte of the block data, so no further tag may be
        // read: each walker notes its level and returns.
        if (session.stopped_at_block_data) {
            session.open_levels.push_back(inside_blocks ? ReadSession::Level::blocks : ReadSession::Level::document);
            return make_ok();
        }
    }
}

Result<void> SchemStructure::read_size_tag(ReadSession& session, tag_type type, std::int32_t& axis) {
    if (!schem::is_integer_tag(type)) return make_error("Schem 尺寸标签不是整数");
    const std::optional<std::int32_t> value = schem::read_integer_payload(session.reader, type);
    if (!value) return make_error("Schem 尺寸整数超出 int32 范围");
    axis = *value;
    // Set by any one of the three axes. A missing axis is still noticed, because base_size starts
    // at zero and all_axes_positive then fails; zero and negative values are refused there as
    // well.
    session.size_seen = true;
    return make_ok();
}

// The tag is checked and consumed but its numbers are dropped: a read ends with offset zero, and
// the position comes from set_offset.
Result<void> SchemStructure::read_offset_tag(ReadSession& session, tag_type type) {
    nbt::io::stream_reader& reader = session.reader;
    if (type == tag_type::Int_Array) {
        if (read_checked_int32(reader) != 3) return make_error("Schem Offset Int_Array 长度必须为 3");
        for (int i = 0; i < 3; ++i) read_checked_int32(reader);
        return make_ok();
    }
    if (type != tag_type::List) return make_error("Schem Offset 必须为 Int_Array 或 List");
    const tag_type element = reader.read_type(true);
    const std::int32_t count = read_checked_int32(reader);
    if (count != 3 || !schem::is_integer_tag(element)) return make_error("Schem Offset List 必须是 3 个整数");
    for (int i = 0; i < 3; ++i) {
        if (!schem::read_integer_payload(reader, element)) return make_error("Schem Offset 整数超出范围");
    }
    return make_ok();
}

// Builds the index-to-runtime-id tables and collects the waterlogged indices and the state texts
// that need a Bedrock block entity. Blocks the registry cannot resolve get the id of
// minecraft:unknown, so they do not fail the read; an empty palette, a negative index or a
// repeated one does.
Result<void> SchemStructure::read_palette_compound(ReadSession& session) {
    nbt::io::stream_reader& reader = session.reader;
    const auto unknown = registry.find_runtime_id_by_name("minecraft:unknown", {});
    unknown_runtime_id = unknown ? *unknown : registry.get_or_assign_runtime_id(BlockState{"minecraft:unknown", {}, 0});
    tag_type type = reader.read_type(true);
    if (type == tag_type::End) return make_error("Schem palette 为空");
    std::size_t accepted = 0;
    std::uint32_t largest = 0;
    // Texts that differ only in spelling (property order, case, spaces) resolve once.
    std::unordered_map<std::string, JavaTextCell> resolved;
    for (; type != tag_type::End; type = reader.read_type(true)) {
        const std::string state_text = reader.read_string();
        // Tested before an entry is added, so exactly 1,048,576 entries pass and one more fails.
        if (accepted == kMaxSchemPaletteEntries) return make_error("Schem palette 项数超过限制");
        if (!schem::is_integer_tag(type)) return make_error("Schem palette 索引不是整数");
        const std::optional<std::int32_t> index = schem::read_integer_payload(reader, type);
        if (!index || *index < 0) return make_error("Schem palette 索引不是非负整数");
        const auto [known, first] = resolved.try_emplace(canonical_state_text(state_text));
        if (first) known->second = resolve_java_text_cell(registry, known->first);
        const std::uint32_t runtime_id = known->second.runtime_id.value_or(unknown_runtime_id);
        // Keeps the text as the file spells it, not the canonical form used as the key above.
        if (java_block_needs_bedrock_entity(state_text)) entity_block_texts.insert_or_assign(*index, state_text);
        if (!palette_map.try_emplace(*index, runtime_id).second) return make_error("Schem palette 包含重复索引");
        if (known->second.waterlogged) waterlogged_indices.insert(static_cast<std::uint32_t>(*index));
        ++accepted;
        largest = std::max(largest, static_cast<std::uint32_t>(*index));
    }
    palette_max_index = largest;
    if (!waterlogged_indices.empty() && !water_runtime_id) water_runtime_id = still_water_runtime_id(registry);
    if (palette_max_index <= kMaxDensePaletteIndex) {
        // One slot per index up to the largest, with gaps set to the unknown block: indices 0, 1
        // and 5 give six slots, of which 2, 3 and 4 are unknown. Past the limit the table stays
        // empty and only palette_map holds the ids.
        palette_runtime_ids.resize(static_cast<std::size_t>(palette_max_index) + 1, unknown_runtime_id);
        for (const auto& [index, runtime_id] : palette_map) {
            if (static_cast<std::uint32_t>(index) < palette_runtime_ids.size())
                palette_runtime_ids[static_cast<std::size_t>(index)] = runtime_id;
        }
    }
    session.palette_seen = true;
    return make_ok();
}

// Chooses between deferring and copying. Both expect the stream just behind the array's length,
// with the payload next.
Result<void> SchemStructure::read_block_data(ReadSession& session) {
    const std::int32_t length = read_checked_int32(session.reader);
    if (length < 0) return make_error("Schem BlockData 长度无效");
    if (world_stream && palette_max_index <= kMaxDeferredPaletteIndex) return defer_block_data(session, length);
    return copy_block_data(session, length);
}

Result<void> SchemStructure::defer_block_data(ReadSession& session, std::int32_t length) {
    block_data_bytes = static_cast<std::uint64_t>(length);
    // Where the size tags come later, volume stays 0 for now and finish_read sets it.
    if (all_axes_positive(base_size)) {
        const auto product = block_volume_of(base_size);
        if (!product) return make_error("Schem 尺寸乘积溢出");
        volume = *product;
    }
    // Remembered because the bytes themselves are not kept by this path.
    source_path = session.path;
    block_data_deferred = true;
    session.block_data_seen = true;
    if (can_stop_at_block_data(session)) {
        session.stopped_at_block_data = true;
        return make_ok();
    }
    const bool profiling = platform::profile_detail_enabled();
    const auto start = std::chrono::steady_clock::now();
    // Passing over compressed data still means inflating it, which is the time the profile line
    // reports.
    schem::skip_nbt_bytes(session.in, block_data_bytes);
    if (profiling) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        char line[128];
        std::snprintf(line, sizeof(line), "schem_read_blockdata_profile bytes=%d skip_ms=%f", length,
                      static_cast<double>(elapsed.count()) / 1'000'000.0);
        platform::diagnostic_line(line);
    }
    return make_ok();
}

// Everything the placement needs is known and passes the checks of the end
// of a read; the tags after the block data are checked once it is consumed.
bool SchemStructure::can_stop_at_block_data(const ReadSession& session) const {
    if (!single_pass_read || !session.size_seen || !session.palette_seen || !all_axes_positive(base_size)) return false;
    const auto product = block_volume_of(base_size);
    // Each entry takes at least one byte, so a 16 x 16 x 16 structure needs 4096 bytes or more;
    // fewer cannot be right and finish_read would refuse them.
    return product && *product <= block_data_bytes;
}

// Copies the payload to the spool file in pieces of up to 64 KiB. If the size is already known and
// the structure is not lazy, the same pass builds the row index, which saves reading the spool
// back in index_spool_file.
Result<void> SchemStructure::copy_block_data(ReadSession& session, std::int32_t length) {
    if (!session.spool || !session.spool->is_open()) {
        auto created = create_schem_spool_file(platform::system_temp_directory());
        if (!created.ok) return make_error("无法创建 Schem 临时 BlockData 文件: " + created.error);
        // Stored in the structure at once, so the file is still removed by the next reset if the
        // copy fails.
        spool_path = std::move(created.value.path);
        spool_lock = std::move(created.value.lock);
        session.spool.emplace(spool_path, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!*session.spool) {
            return make_error(platform::with_write_failure("无法创建 Schem 临时 BlockData 文件", *session.spool));
        }
    }
    const bool indexing = !lazy && all_axes_positive(base_size);
    std::optional<CopyIndexer> indexer;
    // Taken before the copy, since blocks can be told from air only with the palette at hand. If
    // the palette comes after the block data, the row index is still built but the non-air count
    // is not valid.
    const bool dense_at_start = !palette_runtime_ids.empty();
    if (indexing) {
        const auto product = block_volume_of(base_size);
        if (!product) return make_error("Schem 尺寸乘积溢出");
        volume = *product;
        const std::uint64_t rows = static_cast<std::uint64_t>(base_size.y) * static_cast<std::uint64_t>(base_size.z);
        if (!row_index.size_for(static_cast<std::uint64_t>(base_size.x), rows))
            return make_error("Schem 行索引大小溢出");
        indexer.emplace(row_index, static_cast<std::uint64_t>(base_size.x), volume,
                        dense_at_start ? &palette_runtime_ids : nullptr, registry.air_runtime_id);
    }
    std::vector<char> piece(std::min<std::size_t>(kCopyPieceBytes, static_cast<std::size_t>(length)));
    std::uint64_t remaining = static_cast<std::uint64_t>(length);
    while (remaining > 0) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, kCopyPieceBytes));
        session.in.read(piece.data(), wanted);
        // A short read means the array is cut off; the bytes that did arrive are not written.
        if (session.in.gcount() != wanted) return make_error("Schem BlockData 提前结束");
        session.spool->write(piece.data(), wanted);
        if (!*session.spool) return make_error(platform::with_write_failure(kSpoolWriteFailure, *session.spool));
        block_data_bytes += static_cast<std::uint64_t>(wanted);
        remaining -= static_cast<std::uint64_t>(wanted);
        if (indexer) {
            const char* failure = indexer->feed(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                                static_cast<std::size_t>(wanted));
            if (failure != nullptr) return make_error(failure);
        }
    }
    if (indexer) {
        if (const char* failure = indexer->finish()) return make_error(failure);
        session.indexed_during_copy = true;
        // Compared with the palette only in finish_read, as the palette may not have been read
        // yet.
        session.largest_index_seen = indexer->largest_index();
        non_air_count = indexer->non_air();
        non_air_count_valid = dense_at_start;
    }
    session.block_data_seen = true;
    return make_ok();
}

// The checks that need the whole document, made once all tags are read, so the order of size,
// palette and block data does not matter. Volume and length are compared first as a lower bound;
// the exact entry count is tested where the varints are decoded.
Result<void> SchemStructure::finish_read(ReadSession& session) {
    if (!session.document_found) return make_error("Schem 根标签缺少 Schematic 文档");
    if (!session.size_seen || !all_axes_positive(base_size)) return make_error("Schem 尺寸无效");
    if (!session.palette_seen || !session.block_data_seen) return make_error("Schem 缺少 Palette/BlockData");
    const auto product = block_volume_of(base_size);
    if (!product) return make_error("Schem 尺寸乘积溢出");
    if (*product > block_data_bytes) return make_error("Schem 尺寸体积超过 BlockData 长度");
    if (session.indexed_during_copy && session.largest_index_seen > palette_max_index)
        return make_error("Schem BlockData 引用了 palette 范围外的索引");
    // Closing flushes the last bytes, which index_spool_file below needs because it opens the file
    // again by path.
    if (session.spool && session.spool->is_open() && !session.spool->close()) {
        return make_error(platform::with_write_failure(kSpoolWriteFailure, *session.spool));
    }
    volume = *product;
    if (block_data_deferred) {
        platform::remove_quietly(spool_path);
        spool_path.clear();
        spool_lock.release();
        set_offset(BlockPos{});
        return make_ok();
    }
    // Reached with no index when the size followed the block data or the structure is lazy. A lazy
    // structure is indexed only if its palette goes past 65535; otherwise row_index stays empty.
    if (!session.indexed_during_copy && (!lazy || palette_max_index > kMaxDeferredPaletteIndex)) {
        Result<void> indexed = index_spool_file();
        if (!indexed.ok) return indexed;
    }
    set_offset(BlockPos{});
    return make_ok();
}

bool SchemStructure::block_data_read_pending() const {
    std::lock_guard<std::mutex> lock(open_read_mutex);
    return open_read != nullptr;
}

// Passes the block data of a stopped read to callback, then finishes the read. An empty optional
// means that no stream was waiting, which is different from a failure. The stream is moved out
// under the lock, so only one caller gets it, and the callback runs without the lock.
std::optional<Result<void>> SchemStructure::consume_open_block_data(const DeferredBlockDataCallback& callback) const {
    std::unique_ptr<ReadStreams> streams;
    {
        std::lock_guard<std::mutex> lock(open_read_mutex);
        streams = std::move(open_read);
    }
    if (!streams) return std::nullopt;
    Result<void> streamed = result_of_throwing("Schem 直接流式解压失败: ", [&] {
        // Bounded to the payload, so the callback cannot run into the tags behind it.
        schem::LimitedEncodedReader payload(streams->in, block_data_bytes);
        Result<void> consumed = callback(payload);
        if (!consumed.ok) return consumed;
        // Left-over bytes would be taken for tags by the walk that follows.
        if (!payload.consumed_completely()) return make_error("Schem BlockData 未被完整消费");
        return make_ok();
    });
    if (!streamed.ok) return streamed;
    return finish_single_pass(*streams);
}

// Walks the tags after the block data with the read's own rules, on a
// scratch structure: a size tag may only repeat the size the block data was
// placed with, and no palette may follow.
Result<void> SchemStructure::finish_single_pass(ReadStreams& streams) const {
    ReadSession& session = streams.session;
    // Cleared so that, after the walk, they tell only what came behind the block data.
    session.stopped_at_block_data = false;
    session.size_seen = false;
    session.palette_seen = false;
    SchemStructure tail(registry, id_);
    // Starts from the known size, so a tag that repeats one axis leaves the size equal and passes
    // the comparison below.
    tail.base_size = base_size;
    // The scratch structure gets only the room this one has left, so the two together stay within
    // the budget.
    tail.kept_entities.set_limit(kept_entities.room());
    Result<void> tail_read = result_of_throwing("解析 " + std::string(name()) + " 失败: ", [&] {
        for (const ReadSession::Level level : session.open_levels) {
            Result<void> walked = level == ReadSession::Level::root_children
                                      ? tail.walk_root_children(session)
                                      : tail.walk_schematic_document(session, level == ReadSession::Level::blocks);
            if (!walked.ok) return walked;
        }
        return make_ok();
    });
    if (!tail_read.ok) return tail_read;
    if (session.palette_seen || (session.size_seen && !(tail.base_size == base_size))) {
        return make_error("Schem BlockData 之后的尺寸或 Palette 与写入时不一致");
    }
    // Merged only after every check has passed, so a refused tail adds no entities.
    return result_of_throwing("", [&] { java_block_entities.merge_from(tail.java_block_entities); });
}

Result<void> SchemStructure::read_block_entities(ReadSession& session, bool inside_blocks) {
    schem::read_block_entity_list(session.reader, inside_blocks, java_block_entities);
    return make_ok();
}

// Finds the cells whose blocks need a Bedrock entity by one pass over the spool, and keeps them
// until the next read. The caller holds bedrock_entities_mutex. Deferred block data has no spool
// to scan, so the result is then empty; a failure stores nothing, and the next call tries again.
Result<void> SchemStructure::find_entity_cells() const {
    if (entity_cells) return make_ok();
    schem::EntityBlockCells found(kept_entities);
    if (!entity_block_texts.empty() && !block_data_deferred && !spool_path.empty()) {
        schem::EncodedReader reader(spool_path);
        if (!reader.good()) return make_error("无法打开 Schem 临时 BlockData 文件");
        Result<bool> read = result_of_throwing("", [&] {
            return make_value(schem::find_entity_block_cells(reader, volume, entity_block_marks(), found));
        });
        if (!read.ok) return forward_error<void>(read);
        if (!read.value) return make_error(schem::kEntityBlockCellsFailure);
    }
    // The lookup by column in column_block_entities comes after this, so the cells are put in
    // column order before they are stored.
    found.sort_by_column(base_size);
    entity_cells = std::move(found);
    return make_ok();
}

std::vector<BlockEntity> SchemStructure::column_block_entities(const schem::EntityBlockCells& cells,
                                                               std::int64_t column_x, std::int64_t column_z,
                                                               const schem::PositionTest& wanted,
                                                               BlockEntityAccount* account) const {
    return schem::bedrock_column_entities(java_block_entities, cells.column(column_x, column_z), entity_block_texts,
                                          base_size, column_x, column_z, wanted, account);
}

std::vector<std::uint8_t> SchemStructure::entity_block_marks() const {
    std::vector<std::uint8_t> marked;
    if (entity_block_texts.empty()) return marked;
    // Indices are int32 but a palette holds at most kMaxSchemPaletteEntries:
    // an entry past the dense range is not looked for, so a sparse index
    // cannot make the table gigabytes long.
    const std::uint32_t largest = std::min(palette_max_index, kMaxDensePaletteIndex);
    marked.resize(static_cast<std::size_t>(largest) + 1, 0);
    for (const auto& [index, text] : entity_block_texts) {
        if (index <= largest) marked[index] = 1;
    }
    return marked;
}

// Columns are 16 x 16 areas in the file's own coordinates, which need not line up with chunks.
// With offset 5, chunk 0 covers x from -5 to 10 and so touches columns -1 and 0. The set drops
// columns shared by neighbouring chunks, and 64-bit sums keep far chunk positions from
// overflowing.
std::set<std::array<std::int64_t, 2>> SchemStructure::columns_covering(std::span<const ChunkPos> positions) const {
    std::set<std::array<std::int64_t, 2>> columns;
    for (const ChunkPos& pos : positions) {
        const std::int64_t x_first = std::int64_t{pos.x} * 16 - offset_.x;
        const std::int64_t z_first = std::int64_t{pos.z} * 16 - offset_.z;
        for (std::int64_t cx = floor_div16(x_first); cx <= floor_div16(x_first + 15); ++cx)
            for (std::int64_t cz = floor_div16(z_first); cz <= floor_div16(z_first + 15); ++cz) columns.insert({cx, cz});
    }
    return columns;
}

// Made for the columns asked only: the entities a file's blocks give are never all held at once.
Result<BlockEntityMap> SchemStructure::made_block_entities(std::span<const ChunkPos> positions,
                                                           const schem::PositionTest& wanted,
                                                           BlockEntityAccount* account) const {
    std::lock_guard<std::mutex> lock(bedrock_entities_mutex);
    Result<void> found = find_entity_cells();
    if (!found.ok) return forward_error<BlockEntityMap>(found);
    std::vector<BlockEntity> entities;
    for (const auto& [cx, cz] : columns_covering(positions)) {
        std::vector<BlockEntity> column = column_block_entities(*entity_cells, cx, cz, wanted, account);
        // Checked after each column, so a request past its account stops before the remaining
        // columns are made. A null account sets no limit.
        if (account != nullptr && account->exceeded()) return make_failure<BlockEntityMap>(kPastEntityAccount);
        std::move(column.begin(), column.end(), std::back_inserter(entities));
    }
    // Covered columns can reach beyond the asked chunks, so the positions are passed along with
    // the offset.
    return make_value(block_entities_by_chunk(std::move(entities), offset_, positions));
}

Result<BlockEntityMap> SchemStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    return made_block_entities(positions, nullptr);
}

// Turns a test on chunk and local cell into one on file positions. The result refers to `wanted`
// and to this structure, so it may be used only while both live, as within a single call here. An
// empty test gives a null one, the same as get_block_entities passes.
schem::PositionTest SchemStructure::read_position_test(const EntityCellTest& wanted) const {
    if (!wanted) return nullptr;
    return [this, &wanted](const BlockPos& at) {
        const std::optional<ChunkCell> cell = chunk_cell_of(at, offset_);
        return cell && wanted(cell->chunk, cell->local);
    };
}

// An entity's Java form is put in Bedrock form only once its cell is found wanted.
Result<BlockEntityMap> SchemStructure::get_block_entities_at(std::span<const ChunkPos> positions,
                                                             const EntityCellTest& wanted) const {
    return made_block_entities(positions, read_position_test(wanted));
}

Result<BlockEntityMap> SchemStructure::get_block_entities_charged(std::span<const ChunkPos> positions,
                                                                  const EntityCellTest& wanted,
                                                                  BlockEntityAccount& account) const {
    return made_block_entities(positions, read_position_test(wanted), &account);
}

// Entities of the columns covered that land in no asked chunk are another
// request's. The cells of the file's blocks are not gathered for a visit,
// which may be asked for all of them where they take more than the budget.
Result<void> SchemStructure::visit_block_entities(std::span<const ChunkPos> positions,
                                                  const HeldBlockEntityVisitor& visitor) const {
    // Held while the visitor runs. The mutex is not recursive, so a visitor must not ask this
    // structure for block entities.
    std::lock_guard<std::mutex> lock(bedrock_entities_mutex);
    const std::unordered_set<ChunkPos, ChunkPosHash> asked(positions.begin(), positions.end());
    const schem::ColumnEntityVisit visit = [&](const BlockPos& at, std::string_view text,
                                               const std::vector<std::uint8_t>* java) {
        const std::optional<ChunkCell> cell = chunk_cell_of(at, offset_);
        if (!cell || !asked.contains(cell->chunk)) return;
        // Lives only for this call, so the visitor must not keep a reference to it.
        const JavaHeldBlockEntity held(text, java);
        if (held.has_bedrock_form()) visitor(held);
    };
    return visit_column_entities(columns_covering(positions), visit);
}

// Second pass over the closed spool for reads that could not index while copying. It checks every
// palette index and the exact number of entries, but counts no non-air blocks, so
// non_air_count_valid stays false.
Result<void> SchemStructure::index_spool_file() {
    schem::EncodedReader reader(spool_path);
    if (!reader.good()) return make_error("无法打开 Schem 临时 BlockData 文件");
    const auto width = static_cast<std::uint64_t>(base_size.x);
    const std::uint64_t rows = static_cast<std::uint64_t>(base_size.y) * static_cast<std::uint64_t>(base_size.z);
    if (!row_index.size_for(width, rows)) return make_error("Schem 行索引大小溢出");
    std::uint64_t position = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // Noted before the entry is read, as the index holds where entries begin: lengths 1, 2
            // and 1 give positions 0, 1 and 3.
            row_index.note_entry(row, x, position);
            std::uint32_t value = 0;
            std::uint64_t length = 0;
            if (!reader.read_varint(value, length) || value > palette_max_index)
                return make_error("Schem BlockData varint 读取失败或 palette 索引越界");
            position += length;
        }
    }
    std::uint8_t extra = 0;
    // After the last block the file must be at its end; a byte still readable means more entries
    // than the size allows.
    if (reader.read_byte(extra)) return make_error("Schem BlockData 方块数超过 size");
    return make_ok();
}

}  // namespace korvel
