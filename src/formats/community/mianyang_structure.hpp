#pragma once
// MianYang building files, versions 1 to 4 (catalogue ids 13 to 16). V1 to V3
// are one JSON layout (V3 inside a zlib stream), streamed three times: names
// and chunks, the box of all entries, then placement. V4 is a gzip stream of
// binary records read once. Blocks are served from a sparse block store.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/java_waterlogging.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"

namespace korvel {

class MianYangStructure final : public SparseStoreStructure {
public:
    MianYangStructure(RuntimeRegistry& registry, StructureId id)
        : SparseStoreStructure(cell_blocks_of(registry)), registry_(registry), id_(id) {}

    // One JSON entry may weigh twice this while it is built; the blocks stored stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }
    // Runs before each pass after the first: the seam through which tests
    // change the file under the reader.
    void set_between_passes(std::function<void()> hook) { between_passes_ = std::move(hook); }

    StructureId id() const override { return id_; }
    std::string_view name() const override;
    Result<void> read(const std::filesystem::path& path) override;
    // Reads the bytes a file of this version would hold.
    Result<void> read_bytes(std::string_view bytes);

private:
    Result<void> read_source();
    Result<void> read_json(bool zlib);
    Result<void> read_json_passes(bool zlib);
    Result<void> read_v4();
    Result<void> read_v4_records(std::streambuf& decoded);
    // The file (or the bytes) from its start; throws open_failure when the file does not open.
    std::unique_ptr<std::istream> open_source(const std::string& open_failure) const;

    RuntimeRegistry& registry_;
    StructureId id_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
    std::function<void()> between_passes_;
    std::filesystem::path path_;
    std::optional<std::string_view> memory_;
};

}  // namespace korvel
