#pragma once
// CovStructure files: a JSON box of blocks given by its size, a palette and a
// flat list of palette references (x fastest, then z, then y). Read in three
// streaming passes; the blocks then serve from a sparse block store.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string_view>

#include "blocks/java_waterlogging.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"

namespace korvel {

class CovStructureReader final : public SparseStoreStructure {
public:
    explicit CovStructureReader(RuntimeRegistry& registry)
        : SparseStoreStructure(cell_blocks_of(registry)), registry_(registry) {}

    StructureId id() const override { return kCovStructureId; }
    std::string_view name() const override { return "CovStructure"; }
    // The blocks a read stores stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a seekable stream standing at the document's first byte;
    // each pass rewinds it there.
    Result<void> read_stream(std::istream& input);


private:
    void read_passes(std::istream& input);

    RuntimeRegistry& registry_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
