#pragma once
// A grid structure and a recording world target for driving the world
// pipeline without a world on disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/structure.hpp"
#include "core/world_target.hpp"

namespace korvel::pipeline_test {

// Every chunk of the grid holds one marker block per subchunk key of its
// height (layer 0, frame index 0), valued by the chunk position; chunks in
// `empty_chunks` are left out of get_chunks.
class GridStructure : public IStructure {
public:
    GridStructure(StructureId id, Size size) : id_(id), size_(size) {}

    StructureId id() const override { return id_; }
    std::string_view name() const override { return "Grid"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        get_chunks_calls.fetch_add(1);
        ChunkDataMap result;
        for (const ChunkPos& pos : positions) {
            if (is_empty(pos)) continue;
            ChunkData data;
            for (std::int32_t key = -4; key <= (size_.y - 1) / 16 - 4; ++key) {
                SubChunkBlocks& blocks = data.subchunks[key];
                if (fill != 0) {
                    blocks.layers[0].fill(fill);
                    blocks.layers[1].fill(air);
                } else {
                    blocks.layers[0][0] = marker(pos);
                }
            }
            result.emplace(pos, std::move(data));
        }
        return make_value(std::move(result));
    }

    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        BlockEntityMap result;
        for (const ChunkPos& pos : positions) {
            auto& list = result[pos];
            if (auto found = entities.find({pos.x, pos.z}); found != entities.end()) list = found->second;
        }
        return make_value(std::move(result));
    }

    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        return make_error("not offered");
    }

    static std::uint32_t marker(ChunkPos pos) { return static_cast<std::uint32_t>(1000 + pos.x * 100 + pos.z); }

    // When set, every subchunk is full of `fill` with an all-`air` layer 1,
    // so that a real world target can encode it.
    std::uint32_t fill = 0;
    std::uint32_t air = 0;
    std::vector<ChunkPos> empty_chunks;
    std::map<std::pair<int, int>, std::vector<BlockEntity>> entities;
    mutable std::atomic<int> get_chunks_calls{0};

private:
    bool is_empty(ChunkPos pos) const {
        for (const ChunkPos& e : empty_chunks) {
            if (e == pos) return true;
        }
        return false;
    }

    StructureId id_;
    Size size_;
};

struct SavedEntities {
    ChunkPos pos;
    std::vector<BlockEntity> entities;
};

// Records every call; can be told to fail the n-th save_chunks or any save
// of block entities, which come with the chunks or on their own.
class RecordingTarget : public WorldTarget {
public:
    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override {
        const ChunkWrite one{pos, &data};
        return save_chunks(std::span<const ChunkWrite>(&one, 1));
    }

    Result<void> save_chunks(std::span<const ChunkWrite> chunks) override {
        std::lock_guard<std::mutex> guard(lock);
        if (fail_save_chunks_call == batches.size()) {
            batches.emplace_back();
            return make_error("disk full");
        }
        std::vector<std::pair<ChunkPos, ChunkData>> batch;
        for (const ChunkWrite& write : chunks) {
            if (write.block_entities.empty()) continue;
            if (fail_entities) return make_error("nbt refused");
            entity_saves.push_back(SavedEntities{write.pos, std::vector<BlockEntity>(write.block_entities.begin(),
                                                                                     write.block_entities.end())});
        }
        for (const ChunkWrite& write : chunks) batch.emplace_back(write.pos, *write.data);
        batches.push_back(std::move(batch));
        return make_ok();
    }

    Result<void> save_block_entities(ChunkPos pos, std::span<const BlockEntity> list) override {
        std::lock_guard<std::mutex> guard(lock);
        if (fail_entities) return make_error("nbt refused");
        entity_saves.push_back(SavedEntities{pos, std::vector<BlockEntity>(list.begin(), list.end())});
        return make_ok();
    }

    std::size_t column_count() const {
        std::size_t n = 0;
        for (const auto& batch : batches) n += batch.size();
        return n;
    }

    std::mutex lock;
    std::vector<std::vector<std::pair<ChunkPos, ChunkData>>> batches;
    std::vector<SavedEntities> entity_saves;
    std::size_t fail_save_chunks_call = SIZE_MAX;
    bool fail_entities = false;
};

}  // namespace korvel::pipeline_test
