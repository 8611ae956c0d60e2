#pragma once
// Small Schem files written byte by byte for the streaming tests, and a world
// target that records what it is handed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/value_types.hpp"
#include "core/world_target.hpp"

namespace korvel::schem_world_test {

struct RawSchem {
    bool nested = false;  // Blocks{Palette, Data} instead of Palette and BlockData at document level
    Size size;
    std::vector<std::pair<std::string, std::int32_t>> palette;
    std::vector<std::uint32_t> indices;
    bool palette_after_data = false;
    // Raw NBT written right after the block data; with `unterminated` the
    // file ends there, its compounds left open.
    std::string after_data;
    bool unterminated = false;
};

void write_raw_schem(const std::filesystem::path& file, const RawSchem& schem);

class RecordingTarget : public WorldTarget {
public:
    struct Call {
        std::vector<std::pair<ChunkPos, ChunkData>> chunks;
    };

    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override {
        calls.push_back(Call{{{pos, data}}});
        return make_ok();
    }
    Result<void> save_chunks(std::span<const ChunkWrite> chunks) override {
        Call call;
        for (const ChunkWrite& write : chunks) call.chunks.emplace_back(write.pos, *write.data);
        calls.push_back(std::move(call));
        return make_ok();
    }
    Result<void> save_block_entities(ChunkPos, std::span<const BlockEntity>) override { return make_ok(); }

    std::vector<Call> calls;
};

}  // namespace korvel::schem_world_test
