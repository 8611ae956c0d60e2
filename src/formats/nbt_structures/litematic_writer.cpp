/*
 * Exports a whole structure as a Litematic document with a single region at the origin. The size
 * and budget are checked first; then the chunks are fetched, their blocks packed into a palette
 * and 64-bit words, and the document is streamed through gzip into an output file that is
 * committed last. One thread pool serves both packing and compression, and one progress counter
 * runs through both. The palette and the words have to come from the same packing, because the
 * entry width is worked out again from the palette's size when writing.
 */
#include "formats/nbt_structures/litematic_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "core/options.hpp"
#include "core/parallel_gzip_stream.hpp"
#include "core/thread_pool.hpp"
#include "formats/common/java_data_version.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/nbt_structures/litematic_block_packing.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// What is done to each unit of the blocks: listed, packed, written.
constexpr std::uint64_t kLitematicUnitPasses = 3;
// Shared by the check before any work and by the entity allowance, so both ways of running out of
// budget read the same.
constexpr const char* kLitematicPastBudget = "Litematic writer 需要的 chunk/packed 窗口超过 soft_memory_budget";

// The size comes first because the later estimates assume positive dimensions and a volume that
// fits an int32. The last check also guarantees that write_litematic_file can subtract the
// estimate from the budget without wrapping below zero.
Result<void> check_litematic_output(const Size& size, const ConversionOptions& options) {
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) > std::numeric_limits<std::int32_t>::max())
        return make_error("Litematic 输出尺寸无效或体积超过 int32");
    if (options.limits.soft_memory_budget < kMinimumWriterBudget)
        return make_error("Litematic writer soft_memory_budget 至少需要 64 KiB");
    // A limit of zero means no limit on chunks.
    if (options.limits.max_in_flight_chunks != 0 &&
        whole_structure_chunk_count(size) > options.limits.max_in_flight_chunks)
        return make_error("Litematic writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
    if (litematic_write_estimate(size) > options.limits.soft_memory_budget) return make_error(kLitematicPastBudget);
    return make_ok();
}

// Workers for the block walks and the deflating once a structure has more
// than one unit of blocks: the requested thread count, else one per core.
std::unique_ptr<detail::BoundedThreadPool> litematic_write_pool(const Size& size, const ConversionOptions& options) {
    // No more workers than units, since a unit is the smallest share of work: eight threads and
    // three units give three workers and a queue of six. With one worker or fewer the result is
    // null, and no pool is made.
    const std::uint64_t units = litematic_unit_count(size);
    const std::uint64_t workers = std::min<std::uint64_t>(
        options.limits.threads != 0 ? options.limits.threads : platform::hardware_threads(), units);
    if (workers <= 1) return nullptr;
    return std::make_unique<detail::BoundedThreadPool>(static_cast<std::size_t>(workers), static_cast<std::size_t>(2 * workers));
}

nbt::tag_compound coordinates(std::int32_t x, std::int32_t y, std::int32_t z) {
    return nbt::tag_compound{{"x", x}, {"y", y}, {"z", z}};
}

// The corner in the description is the last cell, not the size: a 3 by 2 by 1 structure gives
// 2,1,0.
nbt::tag_compound metadata(const Size& size) {
    const std::string corner = std::to_string(size.x - 1) + "," + std::to_string(size.y - 1) + "," +
                               std::to_string(size.z - 1);
    return nbt::tag_compound{{"Author", "Korvel"},
                             {"Description", "(0,0,0) -> (" + corner + ")"},
                             {"EnclosingSize", coordinates(size.x, size.y, size.z)},
                             {"Name", "Korvel Export"},
                             {"RegionCount", std::int32_t{1}},
                             {"TotalVolume", static_cast<std::int64_t>(saturating_volume(size))}};
}

// A list carries its element type and count even when it is empty, so both follow the name.
void write_empty_compound_list(nbt::io::stream_writer& writer, std::string_view name) {
    writer.write_type(tag_type::List);
    writer.write_string(name);
    writer.write_type(tag_type::Compound);
    writer.write_num(std::int32_t{0});
}

// The words of the packing's units one unit at a time, each reported when written.
void write_words(nbt::io::stream_writer& writer, const std::vector<std::uint64_t>& words, std::uint8_t bits,
                 OutputProgress& progress) {
    // The count goes ahead of the data, so the number of words must be final before the first is
    // written.
    writer.write_type(tag_type::Long_Array);
    writer.write_string("BlockStates");
    writer.write_count(words.size(), "Litematic BlockStates too long");
    // At any width, 64 entries fill exactly as many words as an entry has bits: at 5 bits they
    // take 320 bits, or 5 words. Units therefore begin on word boundaries, and the last one may be
    // shorter.
    const std::size_t unit_words = kLitematicUnitEntries / 64 * bits;
    // Words are converted to big-endian in pieces of 4096, or 32768 bytes, which saves a stream
    // call per word.
    std::array<char, 8 * 4096> piece;
    for (std::size_t unit_start = 0; unit_start < words.size(); unit_start += unit_words) {
        const std::size_t unit_end = std::min(words.size(), unit_start + unit_words);
        for (std::size_t at = unit_start; at < unit_end;) {
            std::size_t n = 0;
            for (; n < 4096 && at < unit_end; ++n, ++at) endian::to_bytes(words[at], endian::big, piece.data() + 8 * n);
            writer.get_ostr().write(piece.data(), static_cast<std::streamsize>(8 * n));
        }
        // One step per unit, completing the third pass counted in kLitematicUnitPasses.
        progress.advance(1);
    }
}

// The region's children in name order; the words are streamed, not copied into a tag.
void write_region(nbt::io::stream_writer& writer, const Size& size, const LitematicPalette& palette,
                  const std::vector<std::uint64_t>& words, OutputProgress& progress) {
    writer.write_type(tag_type::Compound);
    writer.write_string("region");
    writer.write_type(tag_type::List);
    writer.write_string("BlockStatePalette");
    writer.write_type(tag_type::Compound);
    // List elements have neither a type byte nor a name of their own, so each state is written as
    // a bare payload after the count. The order is that of the palette, because the packed indices
    // refer to it.
    writer.write_count(palette.states().size(), "Litematic palette too long");
    for (const BlockState& state : palette.states()) writer.write_payload(palette_entry_tag(state));
    write_words(writer, words, litematic_bits_per_entry(palette.states().size()), progress);
    write_empty_compound_list(writer, "Entities");
    writer.write_tag("Position", coordinates(0, 0, 0));
    writer.write_tag("Size", coordinates(size.x, size.y, size.z));
    write_empty_compound_list(writer, "TileEntities");
    writer.write_type(tag_type::End);
}

// Compounds written by hand are opened with a type and a name and closed with an End tag, and
// these must balance: the first End below closes Regions and the last one the root.
void write_litematic_document(std::ostream& out, const Size& size, const LitematicPalette& palette,
                              const std::vector<std::uint64_t>& words, detail::BoundedThreadPool* pool,
                              OutputProgress& progress) {
    ParallelGzipStream gzip(out, ParallelGzipSettings{}, pool);
    nbt::io::stream_writer writer(gzip);
    writer.write_type(tag_type::Compound);
    writer.write_string("Litematic");
    writer.write_tag("Metadata", metadata(size));
    writer.write_tag("MinecraftDataVersion", nbt::tag_int(kJavaDataVersion));
    writer.write_type(tag_type::Compound);
    writer.write_string("Regions");
    write_region(writer, size, palette, words, progress);
    writer.write_type(tag_type::End);
    writer.write_tag("SubVersion", nbt::tag_int(1));
    writer.write_tag("Version", nbt::tag_int(6));
    writer.write_type(tag_type::End);
    // Finishes the compressed stream, which has to be complete in out before the caller commits
    // the file.
    gzip.close();
}

}  // namespace

// Allows four bytes per block, rounded up to whole 64-bit words, before the palette and thus the
// real width is known: a volume of 5 counts as 3 words, or 24 bytes. If adding the chunk bytes
// overflows, the sum becomes the largest value instead of a small wrapped one that would pass the
// budget check.
std::uint64_t litematic_write_estimate(const Size& size) {
    const std::uint64_t words_bytes = (static_cast<std::uint64_t>(saturating_volume(size)) + 1) / 2 * 8;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(whole_structure_chunk_bytes(size, 2), words_bytes, &total))
        return std::numeric_limits<std::uint64_t>::max();
    return total;
}

namespace {

// The path is first used after packing, so a failure up to that point leaves the target file
// alone. The checks must pass before the chunks are fetched, as the whole structure is held in
// memory at once.
Result<void> write_litematic_file(const IStructure& structure, RuntimeRegistry& registry,
                                  const std::filesystem::path& path, const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_litematic_output(size, options);
    if (!allowed.ok) return allowed;
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    // Both layers: second-layer water makes the block above it waterlogged.
    Result<ChunkDataMap> chunks = structure.get_chunks(positions);
    if (!chunks.ok) return forward_error<void>(chunks, "生成 Litematic chunks 失败: ");
    // What the budget leaves past the chunks and the words is the entities' share.
    const OverrideAllowance allowance{options.limits.soft_memory_budget - litematic_write_estimate(size),
                                      kLitematicPastBudget, "生成 Litematic NBT 失败: "};
    Result<JavaEntityOverrides> overrides =
        java_entity_overrides(positions, chunks.value, structure, registry, allowance);
    if (!overrides.ok) return forward_error<void>(overrides);
    // Without a still water id in the registry no block is marked, and the export goes on. The
    // marking changes the chunks in place, so it has to precede the packing that reads them.
    if (const auto water = still_water_runtime_id(registry)) {
        mark_waterlogged_blocks(chunks.value, registry.air_runtime_id, *water);
    }
    const std::unique_ptr<detail::BoundedThreadPool> pool = litematic_write_pool(size, options);
    // Every unit is walked twice, then its words are written.
    OutputProgress progress(options.callbacks, kLitematicUnitPasses * litematic_unit_count(size));
    const PackedLitematicBlocks packed =
        pack_litematic_blocks(chunks.value, registry, size, pool.get(), overrides.value, progress);
    // The packed words replace the chunks from here on, so their memory is released before the
    // document is compressed.
    chunks.value.clear();
    if (packed.unnamed_blocks != 0 && options.callbacks.on_unnamed_blocks)
        options.callbacks.on_unnamed_blocks(packed.unnamed_blocks);
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 Litematic: " + output.failure());
    write_litematic_document(output.stream(), size, packed.palette, packed.words, pool.get(), progress);
    // Reached only once the document is complete; an exception while writing leaves the function
    // before the commit.
    if (Result<void> committed = output.commit(); !committed.ok) return make_error("写入 Litematic 失败: " + committed.error);
    return make_ok();
}

}  // namespace

// Exceptions thrown below, such as for a count too long for its tag, come back as a failed result
// with this prefix instead of reaching the caller.
Result<void> write_litematic(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                             const ConversionOptions& options) {
    return result_of_throwing("序列化 Litematic 失败: ",
                              [&] { return write_litematic_file(structure, registry, path, options); });
}

}  // namespace korvel
