#pragma once
// Any structure as an IBImport file: segment 0 holds one "setblock" or "fill"
// line per box of equal blocks, encoded column by column on a bounded pool and
// written in submission order; segment 1 holds the command blocks as JSON.
#include <cstdint>
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "platform/result.hpp"

namespace korvel {

// The numbers one write derives from its options and the structure size.
struct IbImportWriteFigures {
    std::uint64_t column_estimate = 0;
    std::uint64_t output_buffer = 0;
    std::uint64_t generic_batch_size = 0;  // before the column-window cap
    std::uint64_t column_window = 0;
    std::uint64_t palette_batch = 0;
    std::uint64_t generic_batch = 0;
    std::uint64_t workers = 0;
    std::uint64_t queue_depth = 0;
    std::uint64_t task_buffer = 0;
};

// Fails for an empty size, a budget below 64 KiB or one too small for a column.
Result<IbImportWriteFigures> ibimport_write_figures(Size size, const ConversionOptions& options,
                                                    std::size_t preferred_chunk_batch);

Result<void> write_ibimport(const IStructure& source, RuntimeRegistry& registry, const std::filesystem::path& output,
                            const ConversionOptions& options);

}  // namespace korvel
