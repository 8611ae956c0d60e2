#pragma once
// GangBan building files, layouts V1 to V7 (catalogue ids 17 to 23). Each file
// is parsed three times by a streaming reader that keeps one root entry (or
// one block array) at a time: a pass that records the document's frame, a
// pass that checks every block and finds the box, and a pass that places the
// blocks into a sparse store.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"

namespace korvel {

class RuntimeRegistry;
struct GangBanInput;

class GangBanStructure final : public SparseStoreStructure {
public:
    GangBanStructure(RuntimeRegistry& registry, StructureId id);

    // One root entry (or header, palette or block array) may take twice this while it is built.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }

    StructureId id() const override { return id_; }
    std::string_view name() const override;
    Result<void> read(const std::filesystem::path& path) override;
    // Reads the bytes a file of this layout would hold (compressed for V7).
    Result<void> read_bytes(std::string_view document);


private:
    Result<void> read_input(const GangBanInput& input);

    RuntimeRegistry& registry_;
    StructureId id_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

// The catalogue name of a GangBan id ("GangBanV1" to "GangBanV7"), "GangBan" for any other.
std::string_view gangban_format_name(StructureId id);

}  // namespace korvel
