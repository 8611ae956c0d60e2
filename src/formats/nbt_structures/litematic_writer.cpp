#include "formats/nbt_structures/litematic_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/options.hpp"
#include "formats/nbt_structures/chunk_block_at.hpp"
#include "formats/nbt_structures/java_data_version.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "formats/nbt_structures/whole_structure_chunks.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/memory_advice.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

Result<void> check_litematic_output(const Size& size, const ConversionOptions& options) {
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) > std::numeric_limits<std::int32_t>::max())
        return make_error("Litematic 输出尺寸无效或体积超过 int32");
    if (options.soft_memory_budget < kMinimumWriterBudget)
        return make_error("Litematic writer soft_memory_budget 至少需要 64 KiB");
    if (options.max_in_flight_chunks != 0 && whole_structure_chunk_count(size) > options.max_in_flight_chunks)
        return make_error("Litematic writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
    // The words at 32 bits a block, in whole words.
    const std::uint64_t words_bytes = (static_cast<std::uint64_t>(saturating_volume(size)) + 1) / 2 * 8;
    if (whole_structure_chunk_bytes(size, 1) + words_bytes > options.soft_memory_budget)
        return make_error("Litematic writer 需要的 chunk/packed 窗口超过 soft_memory_budget");
    return make_ok();
}

// Java-edition states in order of first appearance, air first; each runtime
// id is turned into a state once and then found in a flat table.
class LitematicPalette {
public:
    explicit LitematicPalette(const RuntimeRegistry& registry) : registry_(registry) { index_of(registry.air_runtime_id); }

    std::uint32_t index_of(std::uint32_t runtime_id) {
        if (runtime_id < by_runtime_id_.size() && by_runtime_id_[runtime_id] != kUnseen) return by_runtime_id_[runtime_id];
        BlockState state = java_block_state_for(registry_, runtime_id);
        const auto [key, added] = by_key_.try_emplace(palette_key(state), static_cast<std::uint32_t>(states_.size()));
        if (added) states_.push_back(std::move(state));
        // Registry ids are dense; a stray large id is simply looked up again.
        if (runtime_id < kFlatLimit) {
            if (runtime_id >= by_runtime_id_.size()) by_runtime_id_.resize(runtime_id + 1, kUnseen);
            by_runtime_id_[runtime_id] = key->second;
        }
        return key->second;
    }

    const std::vector<BlockState>& states() const { return states_; }

private:
    static constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t kFlatLimit = 1u << 22;

    const RuntimeRegistry& registry_;
    std::vector<std::uint32_t> by_runtime_id_;
    std::unordered_map<std::string, std::uint32_t> by_key_;
    std::vector<BlockState> states_;
};

// Calls visit(runtime id) for every block in file order (y, then z, x
// fastest), looking the subchunks of a chunk row up once per 16 rows of z.
template <class Visit>
void for_each_block(const ChunkDataMap& chunks, std::uint32_t air, const Size& size, Visit&& visit) {
    const std::int32_t columns = chunk_count_x(size);
    std::vector<const BlockLayer*> layers(static_cast<std::size_t>(columns));
    for (std::int32_t y = 0; y < size.y; ++y) {
        const auto key = static_cast<std::int32_t>(floor_div16(std::int64_t{y} - 64));
        const auto local_y = static_cast<std::uint32_t>(floor_mod16(y));
        for (std::int32_t z = 0; z < size.z; ++z) {
            if (z % 16 == 0)
                for (std::int32_t cx = 0; cx < columns; ++cx) layers[cx] = chunk_layer_of(chunks, ChunkPos{cx, z / 16}, key, 0);
            for (std::int32_t cx = 0; cx < columns; ++cx) {
                const BlockLayer* layer = layers[cx];
                const std::uint32_t width = static_cast<std::uint32_t>(std::min(16, size.x - cx * 16));
                if (layer == nullptr) {
                    for (std::uint32_t lx = 0; lx < width; ++lx) visit(air);
                    continue;
                }
                const std::uint32_t* row = &(*layer)[frame_layer_index(0, local_y, static_cast<std::uint32_t>(z % 16))];
                for (std::uint32_t lx = 0; lx < width; ++lx) visit(row[lx]);
            }
        }
    }
}

// The palette and the packed words: the indices first take 32 bits a block
// in the buffer that then holds the words, which the budget check counted.
// Huge pages are asked for before the buffer is first touched: faulting it
// in 4 KiB pages cost more than filling it.
std::vector<std::uint64_t> pack_blocks(const ChunkDataMap& chunks, const RuntimeRegistry& registry, const Size& size,
                                       LitematicPalette& palette) {
    const auto volume = static_cast<std::uint64_t>(saturating_volume(size));
    const auto word_count = static_cast<std::size_t>((volume + 1) / 2);
    std::vector<std::uint64_t> words;
    words.reserve(word_count);
    platform::advise_huge_pages(words.data(), word_count * sizeof(std::uint64_t));
    words.resize(word_count);
    std::uint64_t i = 0;
    for_each_block(chunks, registry.air_runtime_id, size,
                   [&](std::uint32_t id) { set_litematic_index(words, i++, palette.index_of(id)); });
    const std::uint8_t bits = litematic_bits_per_entry(palette.states().size());
    words.resize(static_cast<std::size_t>(pack_litematic_indices_in_place(words, volume, bits)));
    return words;
}

nbt::tag_compound coordinates(std::int32_t x, std::int32_t y, std::int32_t z) {
    return nbt::tag_compound{{"x", x}, {"y", y}, {"z", z}};
}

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

void write_empty_compound_list(nbt::io::stream_writer& writer, std::string_view name) {
    writer.write_type(tag_type::List);
    writer.write_string(name);
    writer.write_type(tag_type::Compound);
    writer.write_num(std::int32_t{0});
}

void write_words(nbt::io::stream_writer& writer, const std::vector<std::uint64_t>& words) {
    writer.write_type(tag_type::Long_Array);
    writer.write_string("BlockStates");
    writer.write_count(words.size(), "Litematic BlockStates too long");
    std::array<char, 8 * 4096> piece;
    for (std::size_t at = 0; at < words.size();) {
        std::size_t n = 0;
        for (; n < 4096 && at < words.size(); ++n, ++at) endian::to_bytes(words[at], endian::big, piece.data() + 8 * n);
        writer.get_ostr().write(piece.data(), static_cast<std::streamsize>(8 * n));
    }
}

// The region's children in name order; the words are streamed, not copied into a tag.
void write_region(nbt::io::stream_writer& writer, const Size& size, const LitematicPalette& palette,
                  const std::vector<std::uint64_t>& words) {
    writer.write_type(tag_type::Compound);
    writer.write_string("region");
    writer.write_type(tag_type::List);
    writer.write_string("BlockStatePalette");
    writer.write_type(tag_type::Compound);
    writer.write_count(palette.states().size(), "Litematic palette too long");
    for (const BlockState& state : palette.states()) writer.write_payload(palette_entry_tag(state));
    write_words(writer, words);
    write_empty_compound_list(writer, "Entities");
    writer.write_tag("Position", coordinates(0, 0, 0));
    writer.write_tag("Size", coordinates(size.x, size.y, size.z));
    write_empty_compound_list(writer, "TileEntities");
    writer.write_type(tag_type::End);
}

void write_litematic_document(std::ostream& out, const Size& size, const LitematicPalette& palette,
                              const std::vector<std::uint64_t>& words) {
    zlib::ozlibstream gzip(out, 1, true, 32768);
    nbt::io::stream_writer writer(gzip);
    writer.write_type(tag_type::Compound);
    writer.write_string("Litematic");
    writer.write_tag("Metadata", metadata(size));
    writer.write_tag("MinecraftDataVersion", nbt::tag_int(kJavaDataVersion));
    writer.write_type(tag_type::Compound);
    writer.write_string("Regions");
    write_region(writer, size, palette, words);
    writer.write_type(tag_type::End);
    writer.write_tag("SubVersion", nbt::tag_int(1));
    writer.write_tag("Version", nbt::tag_int(6));
    writer.write_type(tag_type::End);
    gzip.close();
}

}  // namespace

Result<void> write_litematic(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                             const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_litematic_output(size, options);
    if (!allowed.ok) return allowed;
    Result<ChunkDataMap> chunks = structure.get_chunks_primary_layer(whole_structure_chunk_positions(size));
    if (!chunks.ok) return forward_error<void>(chunks, "生成 Litematic chunks 失败: ");
    LitematicPalette palette(registry);
    const std::vector<std::uint64_t> words = pack_blocks(chunks.value, registry, size, palette);
    chunks.value.clear();
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 Litematic: " + platform::narrow_path_text(path));
    try {
        write_litematic_document(output.stream(), size, palette, words);
    } catch (const std::exception& e) {
        return make_error(std::string("序列化 Litematic 失败: ") + e.what());
    }
    if (!output.commit().ok) return make_error("写入 Litematic 失败");
    return make_ok();
}

}  // namespace korvel
