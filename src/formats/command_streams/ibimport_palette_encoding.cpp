/*
 * Converts palette-based subchunks into command text in two stages. prepare_palette_chunk interns
 * each palette entry in the StateTextTable, renumbers the results into a compact list of texts and
 * fills a grid with those numbers; it changes the table and the cache. encode_palette_chunk then
 * needs nothing but the prepared chunk, which owns its texts or shares ownership of them, and
 * turns the grid into lines. Number 0 means air at every stage and produces no command.
 */
#include "formats/command_streams/ibimport_palette_encoding.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"
#include "formats/command_streams/ibimport_command_text.hpp"
#include "formats/command_streams/ibimport_state_text.hpp"
#include "formats/common/palette_entry_key.hpp"

namespace korvel {
namespace {

// Matches exactly "air", with or without the default namespace; any other name, even one ending in
// "air", is treated as a block.
bool is_air_name(std::string_view name) {
    if (name.size() >= kDefaultNamespace.size() && name.starts_with(kDefaultNamespace)) name.remove_prefix(kDefaultNamespace.size());
    return name == "air";
}

// Table index -> column-local index, with the local texts it appends to.
class LocalTexts {
public:
    // The text list must already hold its empty first entry, because index 0 is mapped in advance
    // and new numbers come from the list's size. Table indices 0, 7, 3, 7 become 0, 1, 2, 1. Both
    // references must outlive this object.
    LocalTexts(const StateTextTable& table, std::vector<std::string>& texts) : table_(table), texts_(texts) {}

    std::uint32_t local(std::uint32_t table_index) {
        const auto [found, added] = map_.try_emplace(table_index, static_cast<std::uint32_t>(texts_.size()));
        if (added) texts_.push_back(table_.text(table_index));
        return found->second;
    }

private:
    const StateTextTable& table_;
    std::vector<std::string>& texts_;
    std::unordered_map<std::uint32_t, std::uint32_t> map_{{0, 0}};
};

// Gives one local number per palette position, so duplicate entries share a number. Every entry is
// interned, used by a block or not, and the first one that fails rejects the whole palette.
Result<std::vector<std::uint32_t>> remap_palette(const std::vector<BlockState>& palette, StateTextTable& table,
                                                 LocalTexts& local) {
    std::vector<std::uint32_t> remap;
    remap.reserve(palette.size());
    for (const BlockState& entry : palette) {
        Result<std::uint32_t> index = table.intern(entry);
        if (!index.ok) return forward_error<std::vector<std::uint32_t>>(index);
        remap.push_back(local.local(index.value));
    }
    return make_value(std::move(remap));
}

Result<void> copy_subchunk(const SubChunkPaletteData& sub, const std::vector<std::uint32_t>& remap,
                           PreparedPaletteChunk& chunk) {
    if (sub.indices.size() != 4096) return make_error("IBImport palette subchunk indices 不是 4096 项");
    // One check of the largest index covers the unchecked remap lookups in the loop below. An
    // empty palette fails here too, since even index 0 is then out of range.
    const std::uint16_t largest = *std::max_element(sub.indices.begin(), sub.indices.end());
    if (largest >= remap.size()) return make_error("IBImport palette index 越界");
    for (std::int64_t y = 0; y < 16; ++y) {
        // Rows outside the grid's height are dropped one by one, so a subchunk that straddles the
        // limit is copied in part.
        const std::int64_t Y = std::int64_t{sub.y} * 16 + kWorldFloorOffset + y;
        if (Y < 0 || Y >= chunk.ny) continue;
        for (std::int32_t z = 0; z < chunk.dz; ++z) {
            for (std::int32_t x = 0; x < chunk.dx; ++x) {
                // The source runs x, y, z with z fastest, while the grid runs y, z, x with x
                // fastest. Source cell (1, 2, 3) is at 256 + 32 + 3 = 291. dx and dz must not
                // exceed 16, or the source index leaves its cell range. Air is written as well, so
                // a later subchunk at the same height replaces an earlier one completely.
                chunk.indices[static_cast<std::size_t>((Y * chunk.dz + z) * chunk.dx + x)] =
                    remap[sub.indices[static_cast<std::size_t>(x * 256 + y * 16 + z)]];
            }
        }
    }
    return make_ok();
}

const std::vector<BlockState>& palette_of(const SubChunkPaletteData& sub) {
    return sub.shared_palette ? *sub.shared_palette : sub.palette;
}

// Compares pointers, not contents: equal palettes held in separate objects do not count as shared,
// and neither does an empty column.
bool one_shared_palette(std::span<const SubChunkPaletteData> subchunks) {
    if (subchunks.empty() || !subchunks.front().shared_palette) return false;
    return std::all_of(subchunks.begin(), subchunks.end(),
                       [&](const SubChunkPaletteData& s) { return s.shared_palette == subchunks.front().shared_palette; });
}

Result<std::shared_ptr<const SharedPaletteEncoding>> shared_encoding(const std::shared_ptr<const std::vector<BlockState>>& palette,
                                                                      StateTextTable& table, SharedEncodingCache& cache) {
    if (const auto found = cache.find(palette.get()); found != cache.end()) return make_value(found->second.encoding);
    auto encoding = std::make_shared<SharedPaletteEncoding>();
    encoding->texts.emplace_back();
    LocalTexts local(table, encoding->texts);
    Result<std::vector<std::uint32_t>> remap = remap_palette(*palette, table, local);
    if (!remap.ok) return forward_error<std::shared_ptr<const SharedPaletteEncoding>>(remap);
    encoding->remap = std::move(remap.value);
    std::shared_ptr<const SharedPaletteEncoding> done = std::move(encoding);
    // Reached only after a successful remap, so a failed palette leaves no cache entry.
    cache.emplace(palette.get(), SharedEncodingEntry{palette, done});
    return make_value(std::move(done));
}

}  // namespace

// Index 0 is registered in both containers up front; later indices are the size of texts_ at
// insertion, so the two must grow together.
StateTextTable::StateTextTable(const RuntimeRegistry& registry) : registry_(registry), texts_{std::string()} {
    by_text_.emplace(std::string(), 0);
}

const std::string& StateTextTable::text(std::uint32_t index) const {
    static const std::string empty;
    return index < texts_.size() ? texts_[index] : empty;
}

// Looks up twice: by the state as given, which skips the upgrade for repeats, and then by the
// finished text, so different states that upgrade to the same text share one index. Failures are
// not remembered.
Result<std::uint32_t> StateTextTable::intern(const BlockState& state) {
    std::string key = palette_entry_key(state);
    if (const auto found = by_key_.find(key); found != by_key_.end()) return make_value(found->second);
    const BlockState upgraded = registry_.upgrade_block_state(state);
    std::uint32_t index = 0;
    if (!is_air_name(upgraded.name)) {
        if (!command_safe_name(upgraded.name)) {
            // Dumping the name as JSON escapes control characters in the message, and the replace
            // handler keeps invalid UTF-8 from throwing.
            return make_failure<std::uint32_t>("IBImport 方块名含空白或控制字符，无法写入命令: palette entry " +
                                               nlohmann::json(upgraded.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        std::string text = command_state_text(upgraded);
        const auto [found, added] = by_text_.try_emplace(std::move(text), static_cast<std::uint32_t>(texts_.size()));
        if (added) texts_.push_back(found->first);
        index = found->second;
    }
    by_key_.emplace(std::move(key), index);
    return make_value(index);
}

// x1 and z1 are exclusive. Cells that no subchunk covers keep the initial 0 and so count as air.
Result<PreparedPaletteChunk> prepare_palette_chunk(std::span<const SubChunkPaletteData> subchunks, StateTextTable& table,
                                                   SharedEncodingCache& cache, int x0, int x1, int z0, int z1, int ny) {
    PreparedPaletteChunk chunk;
    chunk.x0 = x0;
    chunk.z0 = z0;
    chunk.dx = x1 - x0;
    chunk.dz = z1 - z0;
    chunk.ny = ny;
    chunk.indices.assign(static_cast<std::size_t>(chunk.dx) * static_cast<std::size_t>(chunk.dz) * static_cast<std::size_t>(ny), 0);
    if (one_shared_palette(subchunks)) {
        Result<std::shared_ptr<const SharedPaletteEncoding>> shared =
            shared_encoding(subchunks.front().shared_palette, table, cache);
        if (!shared.ok) return forward_error<PreparedPaletteChunk>(shared);
        chunk.shared = std::move(shared.value);
        for (const SubChunkPaletteData& sub : subchunks) {
            Result<void> copied = copy_subchunk(sub, chunk.shared->remap, chunk);
            if (!copied.ok) return forward_error<PreparedPaletteChunk>(copied);
        }
        return make_value(std::move(chunk));
    }
    // One numbering serves all subchunks of the column, so the same block has the same number in
    // each and a box can run across a subchunk border.
    LocalTexts local(table, chunk.texts);
    for (const SubChunkPaletteData& sub : subchunks) {
        if (sub.indices.size() != 4096) return make_failure<PreparedPaletteChunk>("IBImport palette subchunk indices 不是 4096 项");
        Result<std::vector<std::uint32_t>> remap = remap_palette(palette_of(sub), table, local);
        if (!remap.ok) return forward_error<PreparedPaletteChunk>(remap);
        Result<void> copied = copy_subchunk(sub, remap.value, chunk);
        if (!copied.ok) return forward_error<PreparedPaletteChunk>(copied);
    }
    return make_value(std::move(chunk));
}

// Unlike the preparation, which returns its errors, this throws when the text passes the limit.
// The limit is never below 4096 bytes, and a column of air alone gives an empty string.
std::string encode_palette_chunk(PreparedPaletteChunk chunk, std::size_t buffer, bool allow_temporary_spool) {
    StringWriter writer(std::max<std::size_t>(4096, buffer), allow_temporary_spool);
    const std::vector<std::string>& texts = chunk.shared ? chunk.shared->texts : chunk.texts;
    static const std::string empty;
    // Both arms of the conditional are const std::string lvalues, so the returned view refers to a
    // stored string and not to a temporary.
    emit_fill_boxes(writer, chunk.indices, 0, chunk.x0, chunk.z0, chunk.dx, chunk.dz, chunk.ny,
                    [&texts](std::uint32_t i) -> std::string_view { return i < texts.size() ? texts[i] : empty; });
    return std::move(writer.text());
}

}  // namespace korvel
