#pragma once
// The IBImport writer's palette path: palette entries mapped to state texts
// once (shared palettes once per write), a column turned into a grid of small
// text indices on the calling thread, and the grid into command lines in a task.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/world_target.hpp"
#include "platform/result.hpp"

namespace korvel {

// Distinct command state texts of one write; index 0 is air.
class StateTextTable {
public:
    explicit StateTextTable(const RuntimeRegistry& registry);

    // The text index of a state; fails for a name the script cannot carry.
    Result<std::uint32_t> intern(const BlockState& state);
    const std::string& text(std::uint32_t index) const;

private:
    const RuntimeRegistry& registry_;
    std::unordered_map<std::string, std::uint32_t> by_key_;
    std::unordered_map<std::string, std::uint32_t> by_text_;
    std::vector<std::string> texts_;
};

struct SharedPaletteEncoding {
    std::vector<std::uint32_t> remap;
    std::vector<std::string> texts;
};

// Keyed by the shared palette's address; each entry also holds the palette,
// so a palette the source drops cannot have its address reused by another
// during the write.
struct SharedEncodingEntry {
    std::shared_ptr<const std::vector<BlockState>> palette;
    std::shared_ptr<const SharedPaletteEncoding> encoding;
};
using SharedEncodingCache = std::unordered_map<const std::vector<BlockState>*, SharedEncodingEntry>;

struct PreparedPaletteChunk {
    std::vector<std::uint32_t> indices;  // (y * dz + z) * dx + x, 0 is air
    std::vector<std::string> texts{std::string()};
    std::shared_ptr<const SharedPaletteEncoding> shared;
    std::int32_t x0 = 0, z0 = 0, dx = 0, dz = 0, ny = 0;
};

Result<PreparedPaletteChunk> prepare_palette_chunk(std::span<const SubChunkPaletteData> subchunks, StateTextTable& table,
                                                   SharedEncodingCache& cache, int x0, int x1, int z0, int z1, int ny);

std::string encode_palette_chunk(PreparedPaletteChunk chunk, std::size_t buffer, bool allow_temporary_spool);

}  // namespace korvel
