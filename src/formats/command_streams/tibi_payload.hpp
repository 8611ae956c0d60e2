#pragma once
// The plain payload of a TIBI file, read from the spool within the soft
// memory budget: the block and property tables (texts left on disk) and the
// command records, each resolved to a runtime identifier. Failures are thrown.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/command_streams/tibi_reader.hpp"

namespace korvel {

struct TibiPayload {
    std::vector<TibiCommand> commands;
    BlockPos origin;
    Size extent;
    std::uint64_t non_air_count = 0;
};

TibiPayload parse_tibi_payload(const std::filesystem::path& spool_file, std::uint64_t decoded_length,
                               std::uint64_t soft_memory_budget, const RuntimeRegistry& registry);

}  // namespace korvel
