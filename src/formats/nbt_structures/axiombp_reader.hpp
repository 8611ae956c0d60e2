#pragma once
// Blueprints of the Java-edition building mod (.bp): 16x16x16 regions of
// palette-packed Java-edition block states, read into the sparse block store
// with the Bedrock block entities their states give (a chest's half, a bed's
// colour), as the other readers of Java states give them.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"
#include "formats/nbt_structures/axiombp_sections.hpp"

namespace korvel {

// The sparse store costs tens of bytes a block: a small file of repeated
// regions must not be able to demand hundreds of GiB.
inline constexpr std::uint64_t kAxiomBpMaxStoredBlocks = 67'108'864;
// Regions stream from the file, so their count is bounded by the file alone:
// a file of one region repeated could place blocks for hours. A file whose
// regions place more than this many times the stored-block limit is refused,
// counted before any block is placed.
inline constexpr std::uint64_t kAxiomBpPlacementsPerStoredBlock = 8;
// A block with an entity (a chest, a bed) costs about six plain ones to
// place: it counts as that many placements.
inline constexpr std::uint64_t kAxiomBpPlacementsPerEntityBlock = 6;
// The distinct sections a file stores may keep this share of the budget (one
// part in so many); its blocks keep the rest.
inline constexpr std::uint64_t kAxiomBpSectionsBudgetShare = 8;

class AxiomBpReader final : public SparseStoreStructure {
public:
    static constexpr StructureId structure_id = kAxiomBpId;

    explicit AxiomBpReader(RuntimeRegistry& registry)
        : SparseStoreStructure(registry.air_runtime_id), registry(registry) {}

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "AxiomBP"; }
    Result<void> read(const std::filesystem::path& path) override;
    // The sections the file stores are its parts.
    NamedCells named_cells() const override { return NamedCells::parts; }
    std::optional<std::vector<ChunkPos>> part_columns(std::uint64_t limit) const override {
        return sections_.columns(store_.offset(), store_.size, limit);
    }
    Result<void> visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    // The same from a stream open at the file's first byte.
    Result<void> read_stream(std::istream& in);
    // Reading fails with the block-count message once more non-air blocks
    // (a waterlogged one counting twice) than this are stored, and once its
    // regions place more than kAxiomBpPlacementsPerStoredBlock times as many;
    // a fuzz harness lowers it to bound one input's work.
    void set_stored_block_limit(std::uint64_t limit) { stored_block_limit = limit; }
    // The inflated block data of a read takes at most this many bytes.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

private:
    void reset();

    RuntimeRegistry& registry;
    AxiomBpSections sections_;
    std::uint64_t stored_block_limit = kAxiomBpMaxStoredBlocks;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
