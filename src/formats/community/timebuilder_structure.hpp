#pragma once
// TimeBuilder files: a JSON object whose "block" array lists block types, each
// with the positions where it stands. Read in four streaming passes (header,
// entries, bounds, placement); the blocks then serve from a sparse block store.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"
#include "formats/community/timebuilder_passes.hpp"
#include "formats/common/fnv1a_hash.hpp"

namespace korvel {

class TimeBuilderStructure final : public SparseStoreStructure {
public:
    explicit TimeBuilderStructure(RuntimeRegistry& registry)
        : SparseStoreStructure(cell_blocks_of(registry)), registry_(registry) {}

    StructureId id() const override { return kTimeBuilderV1Id; }
    std::string_view name() const override { return "TimeBuilderV1"; }
    // The blocks a read stores stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }
    Result<void> read(const std::filesystem::path& path) override;


    // Runs before each pass after the first: the seam through which tests
    // change the file under the reader.
    void set_between_passes(std::function<void()> hook) { between_passes_ = std::move(hook); }

    // The block of a name and data value, through a cache keyed by both.
    std::uint32_t parse_timebuilder_block_text(std::string name, std::int64_t aux);

private:
    void read_passes(const std::filesystem::path& path);
    void run_pass(std::istream& input, TimeBuilderSax& handler);
    void resolve_entries(std::vector<TimeBuilderEntry>& entries);
    std::uint64_t scan_timebuilder_positions(std::istream& input, TimeBuilderHeader& header,
                                             std::vector<TimeBuilderEntry>& entries, TimeBuilderBounds& bounds,
                                             bool store);

    RuntimeRegistry& registry_;
    std::unordered_map<std::string, std::uint32_t, Fnv1a64Hash, std::equal_to<>> block_texts_;
    std::function<void()> between_passes_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
