/*
 * Tests steer this structure through its public fields and read its counters afterwards.
 * `get_chunks` makes up one chunk per requested position, leaving out those in `absent`, or fails
 * with the text in `fail_get_chunks` when that is not empty. The remaining answers are fixed
 * values or plain fields, and no file or world is read.
 */
#pragma once
// A small in-memory structure for exercising the frame: it holds chunk columns
// by position and records which operations were called.
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "core/structure.hpp"

namespace korvel::frame_test {

class FakeStructure : public IStructure {
public:
    StructureId id() const override { return 5; }
    std::string_view name() const override { return "MCStructure"; }
    Size size() const override { return size_value; }
    BlockPos offset() const override { return offset_value; }
    void set_offset(BlockPos offset) override { offset_value = offset; }
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        // Counted before the failure check, so failed reads count too. The counters are mutable
        // because reads are const, and atomic so that reads from several threads are counted
        // correctly.
        ++get_chunks_calls;
        if (!fail_get_chunks.empty()) return make_failure<ChunkDataMap>(fail_get_chunks);
        ChunkDataMap result;
        for (const ChunkPos& pos : positions) {
            if (absent.count({pos.x, pos.z})) continue;
            ChunkData data;
            // The value tells which column a chunk came from: (2,1) stores 201.
            data.subchunks[-4].layers[0][0] = static_cast<std::uint32_t>(pos.x * 100 + pos.z);
            result.emplace(pos, std::move(data));
        }
        return make_value(std::move(result));
    }

    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{42}); }

    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        return make_error("FakeStructure 不支持从世界读取");
    }

    void release_caches() const override { ++release_calls; }

    Size size_value{33, 10, 17};
    BlockPos offset_value;
    std::set<std::pair<int, int>> absent;
    std::string fail_get_chunks;
    mutable std::atomic<int> get_chunks_calls{0};
    mutable std::atomic<int> release_calls{0};
};

}  // namespace korvel::frame_test
