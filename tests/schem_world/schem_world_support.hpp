#pragma once
// Helpers of the Schem world-streaming and writer tests: the registry of the
// generated assets, a dense in-memory structure and readers of written files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel::schem_world_test {

// The registry loaded from the project's assets once per program; null when
// the assets are missing.
RuntimeRegistry* full_registry();

// Blocks held densely in Schem order (x fastest, then z, then y), handed out
// as chunk columns. A subchunk that holds only air is left out.
class DenseStructure : public IStructure {
public:
    DenseStructure(Size size, std::vector<std::uint32_t> blocks, std::uint32_t air);

    StructureId id() const override { return 2; }
    std::string_view name() const override { return "Dense"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        return make_error("not offered");
    }

    std::uint32_t block(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return blocks_[(static_cast<std::size_t>(y) * size_.z + z) * size_.x + x];
    }

    // Columns in the world library's layer order instead of the frame's.
    bool native_output = false;
    // get_chunks fails on this call (0-based); -1 never.
    int fail_on_call = -1;
    mutable int calls = 0;
    mutable int releases = 0;
    void release_caches() const override { ++releases; }

private:
    Size size_;
    std::vector<std::uint32_t> blocks_;
    std::uint32_t air_;
};

// The root compound of a gzip-compressed big-endian NBT file and its name.
std::pair<std::string, std::unique_ptr<nbt::tag_compound>> read_gzip_nbt(const std::filesystem::path& file);

// The gunzipped bytes of a file.
std::vector<std::uint8_t> gunzip_file(const std::filesystem::path& file);

// Decodes LEB128 values.
std::vector<std::uint32_t> decode_varints(const std::vector<std::int8_t>& bytes);

// Runs a node script of this folder with the test packages on NODE_PATH; false when node is missing.
bool node_ready();
int run_node_script(const std::string& script, const std::string& args, std::string* output);

// Distinct runtime identifiers with Java-edition states of distinct texts, from the registry.
std::vector<std::uint32_t> distinct_java_ids(const RuntimeRegistry& registry, std::size_t count);

}  // namespace korvel::schem_world_test
