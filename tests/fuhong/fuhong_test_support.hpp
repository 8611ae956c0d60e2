#pragma once
// A small registry with the blocks the FuHong tests name, and FuHong files
// written by the Python tools of this folder (not by the library).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/sparse_block_store.hpp"
#include "core/structure.hpp"
#include "nbt/tag_compound.hpp"
#include "support/structure_blocks.hpp"

namespace korvel::fuhong_test {

// Stone (legacy 0 and 1 give granite), a slab with two states, a chest and a command block.
struct SmallRegistry {
    static constexpr std::uint32_t air = 0;
    static constexpr std::uint32_t stone = 1;
    static constexpr std::uint32_t granite = 2;
    static constexpr std::uint32_t slab_bottom = 3;
    static constexpr std::uint32_t slab_top = 4;
    static constexpr std::uint32_t chest = 5;
    static constexpr std::uint32_t command_block = 6;
    static constexpr std::uint32_t java_oak = 7;

    SmallRegistry();
    std::unique_ptr<RuntimeRegistry> owned;
    RuntimeRegistry& registry;
};

// A structure held in a sparse store, for the writer's tests; its count may be made to fail.
class StoreStructure final : public IStructure {
public:
    StoreStructure(const RuntimeRegistry& registry, Size size) : store(registry.air_runtime_id) {
        store.base_size = size;
        store.size = size;
    }
    SparseBlockStore store;
    bool count_fails = false;

    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Store"; }
    Size size() const override { return store.size; }
    BlockPos offset() const override { return store.offset(); }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        return store.materialize(positions, true);
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        return store.chunk_block_entities(positions);
    }
    Result<std::size_t> count_non_air_blocks() const override {
        if (count_fails) return make_failure<std::size_t>("count unknown");
        return make_value<std::size_t>(store.non_air_count());
    }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_error("no"); }
};

// One file for tests/fuhong/fuhong_v5.py: mode encipher (text to a V5 file) or raw (payload bytes to zlib).
struct V5Job {
    std::string mode;
    std::vector<std::uint8_t> input;
    std::filesystem::path out;
};
// One run of the script for all jobs (starting Python is the slow part).
void write_v5_files(const std::vector<V5Job>& jobs);
void write_v5_file(const std::string& mode, const std::vector<std::uint8_t>& input, const std::filesystem::path& out);
void write_v5_text(const std::string& text, const std::filesystem::path& out);
// The text of a V5 file, deciphered by the same script.
std::string decipher_v5_file(const std::filesystem::path& file);

// Runs a Node script of this folder with the cross-check packages; false (nothing run) when Node or
// prismarine-nbt is missing. A script that fails is a test failure.
bool run_node_script(const std::string& script, const std::string& arguments, std::string* output = nullptr);

using testkit::block_at;
using testkit::block_entity_at;
using testkit::non_air_blocks;

}  // namespace korvel::fuhong_test
