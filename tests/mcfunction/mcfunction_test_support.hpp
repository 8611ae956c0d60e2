#pragma once
// A hand-made registry and small helpers shared by the MCFunction tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/result.hpp"

namespace korvel::mcfunction_test {

// Air 0, stone 5, dirt 6, glass 7, unknown 9, stairs 20 (upside_down_bit
// false, facing 1) and 21 (true, 1); legacy "planks" data 0 -> 30, legacy
// state "log" {axis:"y"} -> 31; Java "minecraft:oak_log[axis=x]" -> 32.
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7, kUnknown = 9, kStairs = 20,
                               kStairsUp = 21, kPlanks = 30, kLogY = 31, kOakLogX = 32;

std::unique_ptr<RuntimeRegistry> make_registry(bool with_unknown = true);

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// An in-memory source: blocks by position, optionally streamed as palettes
// (entries from `palette_states`, else the registry), with planned failures.
class FakeSource : public IStructure {
public:
    FakeSource(Size size, const RuntimeRegistry& registry) : size_(size), registry_(registry) {}

    void set(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t id);
    void fill(Size from, Size to, std::uint32_t id);

    bool palette_streaming = false;
    int fail_palette_on_call = 0;  // 1-based; 0 never
    bool short_indices = false;
    bool index_past_palette = false;
    std::map<std::uint32_t, BlockState> palette_states;
    mutable int palette_calls = 0;
    mutable int chunk_calls = 0;

    StructureId id() const override { return 200; }
    std::string_view name() const override { return "Fake"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_error("not a file format"); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                      const ChunkPaletteVisitor& visitor) const override;
    Result<std::size_t> count_non_air_blocks() const override { return make_value(blocks_.size()); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_error("no"); }

private:
    Size size_;
    const RuntimeRegistry& registry_;
    std::map<std::tuple<int, int, int>, std::uint32_t> blocks_;
};

// Writes the text to a file and reads it as an MCFunction structure.
Result<void> read_script(McFunctionStructure& structure, const std::filesystem::path& file, const std::string& text);

using Voxels = std::map<std::tuple<int, int, int>, std::uint32_t>;

// Every non-air layer-0 block of a structure's columns, by position.
Voxels structure_voxels(const IStructure& structure, std::uint32_t air);

// The layer-0 identifier at a structure position (offset applied), air when absent.
std::uint32_t block_at(const ChunkDataMap& chunks, std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t air);

}  // namespace korvel::mcfunction_test
