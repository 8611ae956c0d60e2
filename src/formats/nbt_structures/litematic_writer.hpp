#pragma once
// Any structure as a Litematic file of one region, its blocks as Java-edition
// states packed into 64-bit words.
#include <cstdint>
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

// The memory the writer counts against the soft memory budget: every chunk
// column as the chunks arrive, both block layers of each subchunk, and the
// packed words at 32 bits a block, the widest a palette can need; deflating
// runs after the chunks are released, within their share.
std::uint64_t litematic_write_estimate(const Size& size);

// An existing output is replaced only once the new file is complete.
Result<void> write_litematic(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                             const ConversionOptions& options);

}  // namespace korvel
