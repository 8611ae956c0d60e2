#pragma once
// QingXu building files: a JSON object of chunk entries whose values are JSON
// texts of block entries, whose values are JSON texts of single blocks. The
// outer object and each chunk text are streamed twice (count, then read the
// last occurrence of each index); blocks then serve from a sparse store.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/kept_bytes.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"
#include "formats/common/json_value_helpers.hpp"

namespace korvel {

// The index of a key that is the canonical decimal text of a number >= 0.
std::optional<std::int64_t> parse_index_key(std::string_view key);
// "a.b.c" becomes "b.c_a"; a text without a dot stays as it is.
std::string swap_dotted_name(std::string_view text);

class QingXuStructure final : public SparseStoreStructure {
public:
    explicit QingXuStructure(RuntimeRegistry& registry)
        : SparseStoreStructure(registry.air_runtime_id), registry_(registry) {}

    StructureId id() const override { return kQingXuV1Id; }
    std::string_view name() const override { return "QingXuV1"; }
    // The blocks a read gathers, and then stores, stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }
    Result<void> read(const std::filesystem::path& path) override;
    // Reads the bytes a file would hold.
    Result<void> read_bytes(std::string_view bytes);

    // The block of a block text, through the cache of transformed texts.
    std::uint32_t resolve_block(std::string text) { return resolve_cell(std::move(text)).runtime_id; }

private:
    struct ResolvedCell {
        std::uint32_t runtime_id;
        bool waterlogged;  // still water in the second layer
    };
    struct PlacedBlock {
        std::uint32_t runtime_id;
        bool waterlogged;
        std::int64_t chunk;
        std::int64_t point;
    };
    struct PositionLess {
        bool operator()(const BlockPos& a, const BlockPos& b) const {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        }
    };

    void read_stream(std::istream& input);
    void parse_qingxu_chunk(std::int64_t chunk_index, const std::string& payload);
    void read_chunk_points(std::int64_t chunk_index, const std::string& payload);
    void parse_qingxu_block(std::int64_t chunk_index, std::int64_t point_index, const nlohmann::json& value);
    void store_blocks();
    ResolvedCell resolve_cell(std::string text);

    RuntimeRegistry& registry_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
    std::unordered_map<std::string, ResolvedCell> block_texts_;
    // State of one read: the blocks by position, counted as the store counts
    // its own, until the bounds are known and they move into the store.
    std::map<BlockPos, PlacedBlock, PositionLess> blocks_;
    KeptBytes kept_blocks_{"stored blocks"};
    BlockBounds bounds_;
};

}  // namespace korvel
