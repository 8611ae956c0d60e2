/*
 * Turns a structure into a gzip-compressed Schem document while holding the chunks of one chunk
 * row at a time. The size and the budget are checked first; then each row is fetched and its
 * blocks are written as varint palette indices to a stripe file of its own, with the offset of
 * each layer noted. One palette is shared by the rows and grows as they are encoded, so the
 * document is written only after the last row, when the palette and the total length are known.
 * The merge then takes layer 0 of the stripes, then layer 1 and so on, which gives the x, then z,
 * then y order that the row files alone do not have.
 */
#include "formats/schem/schem_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "core/elapsed_time.hpp"
#include "core/int32_range.hpp"
#include "core/options.hpp"
#include "core/saturating.hpp"
#include "formats/common/java_data_version.hpp"
#include "formats/common/java_entity_overrides.hpp"
#include "formats/schem/schem_palette_builder.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_stripes.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_primitive.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

// Width, Height and Length are written as signed 16-bit tags, so no axis may pass this.
constexpr std::int32_t kMaxAxis = 32'767;
constexpr std::int64_t kMaxVolume = kInt32Max;
// An NBT byte array states its length as a signed 32-bit number, which caps the encoded bytes
// separately from the block count: an index of 128 or more takes at least two bytes.
constexpr std::uint64_t kMaxBlockDataBytes = kInt32Max;
// Descriptors left for everything but the stripes while they merge.
constexpr std::uint64_t kReservedDescriptors = 32;

// Milliseconds per stage. The fetch and encode times add up over the rows, while the merge and
// close times are set once by write_document.
struct WriterTimes {
    double get_chunks_ms = 0;
    double encode_ms = 0;
    double merge_ms = 0;
    double gzip_close_ms = 0;
};

// What one call needs of the structure's shape and the caller's limits.
struct WriterPlan {
    Size size;
    std::int32_t columns = 0;  // chunk columns per row
    std::int32_t rows = 0;     // chunk rows
    // The most one layer of one row may need in the encoder's buffer; RowEncoder::encode refuses a
    // row above it.
    std::uint64_t layer_buffer_limit = 0;
    std::size_t copy_buffer_size = 0;
    std::uint64_t entity_allowance = 0;  // what a row's window leaves of the budget
};

// A layer of `lines` lines of a row: five bytes a block at most (varint).
std::uint64_t layer_buffer_bytes(std::int32_t lines, std::int32_t width) {
    // Widened before multiplying so that the product is not formed in 32 bits. A full row 100
    // blocks wide gives 16 * 100 * 5 = 8000 bytes.
    return static_cast<std::uint64_t>(lines) * static_cast<std::uint64_t>(width) * 5;
}

// Shared by the window check in plan_write and the entity allowance in encode_rows, so both ways
// of running out of room in a row read the same.
constexpr const char* kRowPastBudget = "Schem writer 的单行 chunk 窗口超过 soft_memory_budget；无法安全物化输入";

// Does all checks that need only the shape and the limits, so a refused call has fetched no chunk
// and created no stripe.
Result<WriterPlan> plan_write(const IStructure& structure, StructureId format, const ConversionOptions& options) {
    if (format != kSchemV1Id && format != kSchemV2Id) return make_failure<WriterPlan>("Schem writer 收到不支持的格式");
    if (!options.limits.allow_temporary_spool) {
        return make_failure<WriterPlan>(
            "capability error: Schem writer 需要临时 BlockData spool，allow_temporary_spool=false");
    }
    const std::uint64_t budget = options.limits.soft_memory_budget;
    if (budget < kMinimumWriterBudget) return make_failure<WriterPlan>("Schem writer soft_memory_budget 至少需要 64 KiB");
    WriterPlan plan;
    plan.size = structure.size();
    const Size& s = plan.size;
    const auto axis_ok = [](std::int32_t v) { return v >= 1 && v <= kMaxAxis; };
    // Saturating, because the axes are not yet checked at this point. The volume needs its own
    // test: 2000 x 2000 x 2000 passes on each axis, but its 8,000,000,000 blocks do not fit an
    // int32.
    const std::int64_t volume = saturating_volume(s);
    if (!axis_ok(s.x) || !axis_ok(s.y) || !axis_ok(s.z) || volume < 1 || volume > kMaxVolume) {
        return make_failure<WriterPlan>("Schem 输出尺寸无效、超过 int16 或体积超过 int32");
    }
    // Rounded up so that a partial chunk at the edge counts: a width of 17 gives (17 + 15) / 16 =
    // 2 columns.
    plan.columns = (s.x + 15) / 16;
    plan.rows = (s.z + 15) / 16;
    const auto columns = static_cast<std::uint64_t>(plan.columns);
    // Zero means no limit here. A row is requested whole, so a window narrower than one row cannot
    // be met.
    if (options.limits.max_in_flight_chunks != 0 && options.limits.max_in_flight_chunks < columns) {
        return make_failure<WriterPlan>(
            "Schem writer 无法在 max_in_flight_chunks 窗口内保持整行 chunk；请增大窗口或使用直接流式 reader");
    }
    // Both block layers of every subchunk of the column.
    const std::uint64_t per_column =
        std::max<std::uint64_t>(65'536, static_cast<std::uint64_t>((s.y + 15) / 16) * 2 * 16'384 + 8'192);
    // The estimate for a height of 17 is 2 subchunks * 2 layers * 16384 + 8192 = 73728 bytes a
    // column; a height of 16 comes to 40960 and is raised to the floor of 65536.
    const std::uint64_t row_window = saturating_multiply(per_column, columns);
    if (row_window > budget) return make_failure<WriterPlan>(kRowPastBudget);
    plan.layer_buffer_limit = std::max<std::uint64_t>(1, budget / 8);
    // The places are held while a row's layer is encoded into its buffer.
    const std::uint64_t held_beside_places = row_window + layer_buffer_bytes(std::min(s.z, 16), s.x);
    // The inner min keeps the unsigned subtraction from wrapping: when the window and the layer
    // buffer use up the whole budget, the allowance is 0.
    plan.entity_allowance = budget - std::min(budget, held_beside_places);
    // A sixteenth of the budget, kept between 4 KiB and 1 MiB; a budget of 8 MiB gives 512 KiB.
    plan.copy_buffer_size =
        static_cast<std::size_t>(std::max<std::uint64_t>(4'096, std::min<std::uint64_t>(budget / 16, 1'048'576)));
    return make_value(plan);
}

// Writes seven bits a byte, lowest first, with the high bit set on all but the last byte. 300
// becomes AC 02: its low seven bits are 2C, marked with 80, and 300 >> 7 is 2. Zero still takes
// one byte.
void append_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Encodes one chunk row of the structure into a stripe file, layer by layer.
class RowEncoder {
public:
    // The plan and the palette are held by reference and must outlive the encoder; the palette
    // gains entries as lines are encoded.
    RowEncoder(const WriterPlan& plan, SchemPaletteBuilder& palette, std::uint32_t air)
        : plan_(plan), palette_(palette), air_(air) {}

    // `overrides`: the row's places whose block entity chose their state, in walk order.
    Result<SchemStripe> encode(const ChunkDataMap& chunks, std::int32_t cz, const JavaEntityOverrides& overrides);
    // The row's blocks whose runtime id is among the sorted `ids`.
    std::uint64_t count_blocks_of(const ChunkDataMap& chunks, std::int32_t cz, const std::vector<std::uint32_t>& ids);

private:
    // The primary layer of each column at one subchunk key; null where missing.
    void locate_layers(const ChunkDataMap& chunks, std::int32_t cz, std::int32_t key);
    // Calls visit(x, runtime id) along the line (y, z), air where a layer is missing.
    template <class Visit>
    void visit_line(std::int32_t y, std::int32_t z, Visit&& visit) const;
    void encode_line(std::int32_t y, std::int32_t z);
    // The cell of the line's first place: a place's cell counts x fastest, then z, then y.
    std::uint64_t line_cell(std::int32_t y, std::int32_t z) const {
        // With a width of 20 and a length of 30, line y = 2, z = 3 starts at cell (2 * 30 + 3) *
        // 20 = 1260.
        return (static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(plan_.size.z) + static_cast<std::uint64_t>(z)) *
               static_cast<std::uint64_t>(plan_.size.x);
    }
    // Looking at the front place is enough because the places come in walk order and reached ones
    // are dropped. A place out of order would stay at the front and hide those behind it.
    bool override_on_line(std::uint64_t line) const {
        return !places_.empty() && places_.front().cell >= line &&
               places_.front().cell < line + static_cast<std::uint64_t>(plan_.size.x);
    }

    const WriterPlan& plan_;
    SchemPaletteBuilder& palette_;
    std::uint32_t air_;
    // Points into the chunk map given to locate_layers, so it holds only while that map is
    // unchanged; one entry per chunk column.
    std::vector<const BlockLayer*> layers_;
    // Whether the column's chunk stores its blocks in the native index order; visit_line picks the
    // index function by it.
    std::vector<bool> native_;
    // One layer of the row, emptied after each write so that its capacity serves the next layer.
    std::vector<std::uint8_t> buffer_;
    // Set by encode and valid only during that call, as the overrides belong to the caller.
    // count_blocks_of does not touch it.
    const JavaEntityOverrides* overrides_ = nullptr;
    std::span<const JavaEntityOverride> places_;  // those not reached yet
};

// Resets both lists first, so a column whose chunk or subchunk is missing stays null rather than
// keeping the layer of the previous key.
void RowEncoder::locate_layers(const ChunkDataMap& chunks, std::int32_t cz, std::int32_t key) {
    layers_.assign(static_cast<std::size_t>(plan_.columns), nullptr);
    native_.assign(static_cast<std::size_t>(plan_.columns), false);
    for (std::int32_t cx = 0; cx < plan_.columns; ++cx) {
        auto chunk = chunks.find(ChunkPos{cx, cz});
        if (chunk == chunks.end()) continue;
        auto sub = chunk->second.subchunks.find(key);
        if (sub == chunk->second.subchunks.end()) continue;
        layers_[static_cast<std::size_t>(cx)] = &sub->second.layers[0];
        native_[static_cast<std::size_t>(cx)] = chunk->second.native_layout;
    }
}

// Needs locate_layers to have run for the subchunk that holds y. It visits x in rising order
// without gaps, which encode_line relies on to match places to cells.
template <class Visit>
void RowEncoder::visit_line(std::int32_t y, std::int32_t z, Visit&& visit) const {
    const auto ly = static_cast<std::uint32_t>(y % 16);
    const auto lz = static_cast<std::uint32_t>(z % 16);
    for (std::int32_t cx = 0; cx < plan_.columns; ++cx) {
        const std::int32_t x0 = cx * 16;
        // Cuts the last column at the structure's edge: with a width of 20, column 1 visits x 16
        // to 19, and the rest of its chunk is left out.
        const std::int32_t x1 = std::min(x0 + 16, plan_.size.x);
        const BlockLayer* layer = layers_[static_cast<std::size_t>(cx)];
        if (layer == nullptr) {
            for (std::int32_t x = x0; x < x1; ++x) visit(x, air_);
            continue;
        }
        const bool native = native_[static_cast<std::size_t>(cx)];
        for (std::int32_t x = x0; x < x1; ++x) {
            const auto lx = static_cast<std::uint32_t>(x - x0);
            visit(x, (*layer)[native ? native_layer_index(lx, ly, lz) : frame_layer_index(lx, ly, lz)]);
        }
    }
}

// Appends one index per block of the line to the buffer. Lines must come in walk order, as this
// also uses up the places.
void RowEncoder::encode_line(std::int32_t y, std::int32_t z) {
    const std::uint64_t line = line_cell(y, z);
    // Lines without a place take the short path, so the comparison per block is paid only where a
    // place lies.
    if (!override_on_line(line)) {
        visit_line(y, z, [&](std::int32_t, std::uint32_t id) { append_varint(buffer_, palette_.schem_palette_index_of(id)); });
        return;
    }
    visit_line(y, z, [&](std::int32_t x, std::uint32_t id) {
        if (places_.empty() || places_.front().cell != line + static_cast<std::uint64_t>(x)) {
            append_varint(buffer_, palette_.schem_palette_index_of(id));
            return;
        }
        // The state chosen by the block entity replaces the one the runtime id stands for, and the
        // place is then dropped so that the next one comes to the front.
        append_varint(buffer_, palette_.schem_palette_index_of_state(overrides_->state_of(places_.front())));
        places_ = places_.subspan(1);
    });
}

// Walks the row again without encoding, so neither the buffer, the palette nor the places change.
// The ids must be sorted for the binary search.
std::uint64_t RowEncoder::count_blocks_of(const ChunkDataMap& chunks, std::int32_t cz,
                                          const std::vector<std::uint32_t>& ids) {
    const std::int32_t z0 = cz * 16;
    const std::int32_t z1 = std::min(z0 + 16, plan_.size.z);
    std::uint64_t count = 0;
    for (std::int32_t y = 0; y < plan_.size.y; ++y) {
        // Layer 0 lies in subchunk key -4, so y 0 to 15 gives -4 and y 64 gives 0.
        locate_layers(chunks, cz, y / 16 - 4);
        for (std::int32_t z = z0; z < z1; ++z) {
            visit_line(y, z, [&](std::int32_t, std::uint32_t id) {
                count += std::binary_search(ids.begin(), ids.end(), id) ? 1 : 0;
            });
        }
    }
    return count;
}

// Writes the row's layers from y = 0 upward and notes where each begins, which is what lets the
// merge pick out one layer of each stripe. The chunks and overrides must stay unchanged during the
// call.
Result<SchemStripe> RowEncoder::encode(const ChunkDataMap& chunks, std::int32_t cz,
                                       const JavaEntityOverrides& overrides) {
    overrides_ = &overrides;
    places_ = overrides.places;
    Result<SchemStripe> made = create_schem_stripe();
    if (!made.ok) return made;
    SchemStripe stripe = std::move(made.value);
    const std::int32_t z0 = cz * 16;
    const std::int32_t z1 = std::min(z0 + 16, plan_.size.z);
    // The bound for a whole layer, not a single line. Reserving it up front means that the buffer
    // does not grow while the layer is encoded. The last row may hold fewer than 16 lines.
    const std::uint64_t line_bytes = layer_buffer_bytes(z1 - z0, plan_.size.x);
    if (line_bytes > plan_.layer_buffer_limit) {
        return make_failure<SchemStripe>(
            "Schem writer row buffer 超过 soft_memory_budget；请降低读取窗口或增大预算");
    }
    buffer_.clear();
    buffer_.reserve(static_cast<std::size_t>(line_bytes));
    std::ostream& out = stripe.file.stream();
    std::uint64_t written = 0;
    stripe.layer_offsets.reserve(static_cast<std::size_t>(plan_.size.y) + 1);
    for (std::int32_t y = 0; y < plan_.size.y; ++y) {
        // Taken before the layer is written, so this is its first byte.
        stripe.layer_offsets.push_back(written);
        locate_layers(chunks, cz, y / 16 - 4);
        for (std::int32_t z = z0; z < z1; ++z) encode_line(y, z);
        out.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
        // Checked after each layer, so a full disk ends the row at once.
        if (!out) return make_failure<SchemStripe>(schem_stripe_write_failure(stripe));
        written += buffer_.size();
        buffer_.clear();
    }
    // One more offset than layers: layer y spans the bytes from offset y to offset y + 1, and the
    // last entry closes the top layer.
    stripe.layer_offsets.push_back(written);
    return close_schem_stripe(std::move(stripe));
}

// What the rows add up to: the BlockData length and the blocks written as air for want of a Java name.
struct EncodedRows {
    std::uint64_t total_bytes = 0;
    std::uint64_t unnamed_blocks = 0;
};

// Encodes every chunk row into its stripe.
Result<void> encode_rows(const IStructure& structure, const WriterPlan& plan, SchemPaletteBuilder& palette,
                         const RuntimeRegistry& registry, std::vector<SchemStripe>& stripes, EncodedRows& totals,
                         WriterTimes& times) {
    const std::uint32_t air = registry.air_runtime_id;
    // Empty when the registry has no such block; the rows are then encoded without waterlogging.
    const std::optional<std::uint32_t> water = still_water_runtime_id(registry);
    RowEncoder encoder(plan, palette, air);
    std::vector<ChunkPos> positions(static_cast<std::size_t>(plan.columns));
    for (std::int32_t cz = 0; cz < plan.rows; ++cz) {
        for (std::int32_t cx = 0; cx < plan.columns; ++cx) positions[static_cast<std::size_t>(cx)] = ChunkPos{cx, cz};
        const Clock::time_point asked = Clock::now();
        // Both layers: second-layer water makes the block above it waterlogged.
        Result<ChunkDataMap> chunks = structure.get_chunks(positions);
        times.get_chunks_ms += milliseconds_since(asked);
        if (!chunks.ok) return forward_error<void>(chunks, "生成 Schem chunks 失败: ");
        // The places whose block entity chooses their Java state, read before water
        // marks the ids, as the entity's block is the plain one.
        Result<JavaEntityOverrides> overrides = java_entity_overrides(
            positions, chunks.value, structure, registry,
            OverrideAllowance{plan.entity_allowance, kRowPastBudget, "生成 Schem NBT 失败: "});
        if (!overrides.ok) return forward_error<void>(overrides);
        // Changes the ids in the fetched chunks in place, so it must come before the encoder reads
        // them.
        if (water) mark_waterlogged_blocks(chunks.value, air, *water);
        const Clock::time_point encoding = Clock::now();
        Result<SchemStripe> stripe = encoder.encode(chunks.value, cz, overrides.value);
        if (!stripe.ok) return forward_error<void>(stripe);
        totals.total_bytes += stripe.value.size();
        stripes.push_back(std::move(stripe.value));
        // Rare, so counted in a walk of its own rather than in every encoding.
        if (!palette.unnamed_ids().empty()) {
            // Sorted in a copy for count_blocks_of. The palette lives across rows, so the list may
            // also hold ids met in earlier rows; the count covers only the blocks of this row.
            std::vector<std::uint32_t> unnamed = palette.unnamed_ids();
            std::sort(unnamed.begin(), unnamed.end());
            totals.unnamed_blocks += encoder.count_blocks_of(chunks.value, cz, unnamed);
        }
        times.encode_ms += milliseconds_since(encoding);
        // Drops this row before the next is requested, so that two rows are not held together; the
        // plan's budget allows for one.
        chunks.value.clear();
        structure.release_caches();
        // Checked after each row, so an oversized output stops here rather than after every
        // remaining row has been encoded.
        if (totals.total_bytes > kMaxBlockDataBytes) return make_error("Schem BlockData 超过 int32");
    }
    return make_ok();
}

// Maps each state text to its position in the list, the same number the encoded blocks refer to.
// Call it only after the last row, since encoding adds texts.
nbt::tag_compound build_palette_compound(const SchemPaletteBuilder& palette) {
    nbt::tag_compound compound;
    const auto& texts = palette.texts();
    for (std::size_t i = 0; i < texts.size(); ++i) compound.put(texts[i], static_cast<std::int32_t>(i));
    return compound;
}

// A headroom of 256 gives 224 stripes at once. At 32 or below the result is 0 instead of a wrapped
// unsigned number.
std::size_t stripes_open_at_once() {
    const std::uint64_t headroom = platform::open_file_headroom();
    const std::uint64_t usable = headroom > kReservedDescriptors ? headroom - kReservedDescriptors : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(usable, std::numeric_limits<std::size_t>::max()));
}

// Holds references apart from the format and the byte total, so it must not outlive the call that
// builds it.
struct DocumentInput {
    const WriterPlan& plan;
    StructureId format;
    const SchemPaletteBuilder& palette;
    std::vector<SchemStripe>& stripes;
    std::uint64_t total_bytes;
    const ConversionCallbacks& callbacks;
};

// Writes the entries inside the Schematic compound; the caller opens and closes that one. The
// block data is streamed from the stripes, so the tags around it are written piece by piece rather
// than built in memory.
Result<void> write_entries(nbt::io::stream_writer& writer, DocumentInput& input,
                           const nbt::tag_compound& palette_tag) {
    const Size& s = input.plan.size;
    // The flat layout is Sponge version 2, the nested one version 3: labelled so, other tools read them.
    writer.write_tag("Version", nbt::tag_int(input.format == kSchemV1Id ? 2 : 3));
    writer.write_tag("DataVersion", nbt::tag_int(kJavaDataVersion));
    // The narrowing keeps the value, as plan_write has limited each axis to 32767.
    writer.write_tag("Width", nbt::tag_short(static_cast<std::int16_t>(s.x)));
    writer.write_tag("Height", nbt::tag_short(static_cast<std::int16_t>(s.y)));
    writer.write_tag("Length", nbt::tag_short(static_cast<std::int16_t>(s.z)));
    const std::size_t open_limit = stripes_open_at_once();
    // The rows are all read by now; what moves is the merge, layer by layer.
    OutputProgress progress(input.callbacks, static_cast<std::uint64_t>(s.y));
    if (input.format == kSchemV1Id) {
        // The total must be exact, because the array's length stands ahead of its bytes in the
        // stream.
        auto merged = merge_schem_stripes(writer, "BlockData", input.stripes, s.y, input.total_bytes,
                                          input.plan.copy_buffer_size, open_limit, progress);
        if (!merged.ok) return merged;
        writer.write_tag("PaletteMax", nbt::tag_int(static_cast<std::int32_t>(input.palette.size())));
        writer.write_tag("Palette", palette_tag);
        return make_ok();
    }
    // Opens the Blocks compound by hand with its type and name, so Data can be streamed into it;
    // the End tag below closes it.
    writer.write_type(nbt::tag_type::Compound);
    writer.write_string("Blocks");
    auto merged = merge_schem_stripes(writer, "Data", input.stripes, s.y, input.total_bytes,
                                      input.plan.copy_buffer_size, open_limit, progress);
    if (!merged.ok) return merged;
    writer.write_tag("Palette", palette_tag);
    writer.write_type(nbt::tag_type::End);
    return make_ok();
}

// Writes the gzip-compressed document beside the output and moves it over the
// output only once it is complete, so a failure never destroys an earlier file.
Result<void> write_document(const std::filesystem::path& output, DocumentInput input, WriterTimes& times) {
    const nbt::tag_compound palette_tag = build_palette_compound(input.palette);
    platform::AtomicOutputFile file(output);
    if (!file.is_open()) return make_error("无法创建 Schem: " + file.failure());
    // Compression level 1 is zlib's fastest, and the last argument selects the gzip wrapper.
    zlib::ozlibstream gzip(file.stream(), 1, true);
    nbt::io::stream_writer writer(gzip);
    const Clock::time_point merging = Clock::now();
    // Version 3 documents sit in a compound "Schematic" under an unnamed root.
    const bool nested = input.format != kSchemV1Id;
    writer.write_type(nbt::tag_type::Compound);
    writer.write_string(nested ? "" : "Schematic");
    if (nested) {
        writer.write_type(nbt::tag_type::Compound);
        writer.write_string("Schematic");
    }
    if (auto written = write_entries(writer, input, palette_tag); !written.ok) return written;
    times.merge_ms = milliseconds_since(merging);
    const Clock::time_point closing = Clock::now();
    // One End closes Schematic, and the nested layout needs a second for the unnamed root.
    writer.write_type(nbt::tag_type::End);
    if (nested) writer.write_type(nbt::tag_type::End);
    // Pushes out what the compressor still holds and the gzip trailer, so it must come before the
    // commit.
    gzip.close();
    times.gzip_close_ms = milliseconds_since(closing);
    // The stripes have been merged by now, so their disk space is given back before the commit.
    remove_schem_stripes(input.stripes);
    if (auto committed = file.commit(); !committed.ok) return make_error("写入 Schem 失败: " + committed.error);
    return make_ok();
}

void print_profile(const WriterTimes& times, std::size_t stripes, std::uint64_t total_bytes) {
    std::ostringstream line;
    line << "schem_profile get_chunks_ms=" << times.get_chunks_ms << " encode_ms=" << times.encode_ms
         << " merge_ms=" << times.merge_ms << " gzip_close_ms=" << times.gzip_close_ms << " stripes=" << stripes
         << " block_data_bytes=" << total_bytes;
    platform::diagnostic_line(line.str());
}

// Runs the stages in their fixed order: plan, rows, document, reports. An error in one of the
// first three returns before the later ones start.
Result<void> run_writer(const IStructure& structure, RuntimeRegistry& registry, StructureId format,
                        const std::filesystem::path& output, const ConversionOptions& options,
                        std::vector<SchemStripe>& stripes) {
    Result<WriterPlan> plan = plan_write(structure, format, options);
    if (!plan.ok) return forward_error<void>(plan);
    remove_schem_stripe_leftovers();
    SchemPaletteBuilder palette(registry, format == kSchemV1Id);
    const bool profile = platform::profile_enabled();
    WriterTimes times;
    EncodedRows totals;
    if (auto encoded = encode_rows(structure, plan.value, palette, registry, stripes, totals, times); !encoded.ok) {
        return encoded;
    }
    // Taken now because write_document hands the vector to remove_schem_stripes before the profile
    // line is printed.
    const std::size_t stripe_count = stripes.size();
    auto written = write_document(
        output, DocumentInput{plan.value, format, palette, stripes, totals.total_bytes, options.callbacks}, times);
    if (!written.ok) return written;
    if (profile) print_profile(times, stripe_count, totals.total_bytes);
    // Reported only once the document is in place, and only when at least one block was written as
    // air.
    if (totals.unnamed_blocks != 0 && options.callbacks.on_unnamed_blocks)
        options.callbacks.on_unnamed_blocks(totals.unnamed_blocks);
    return make_ok();
}

}  // namespace

Result<void> write_schem(const IStructure& structure, RuntimeRegistry& registry, StructureId format,
                         const std::filesystem::path& output, const ConversionOptions& options) {
    // Stripe files are removed with this vector on every path.
    std::vector<SchemStripe> stripes;
    // An exception from any stage comes back as a failed result with this prefix. The vector is
    // declared outside the lambda, so it is still alive when that result is made.
    return result_of_throwing("序列化 Schem 失败: ",
                              [&] { return run_writer(structure, registry, format, output, options, stripes); });
}

}  // namespace korvel
