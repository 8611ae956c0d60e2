#pragma once
// The check every writer of chunk columns runs before it writes: the least its
// output can take must fit the free space of the file system it writes on.
#include <cstdint>
#include <filesystem>

#include "platform/result.hpp"

namespace korvel {

// Fails, naming the estimate and the free space, when `estimate` bytes made
// from `columns` chunk columns exceed the free space of the file system that
// holds `folder`. A folder whose free space cannot be read passes.
Result<void> check_output_space(const std::filesystem::path& folder, std::uint64_t estimate, std::uint64_t columns);

}  // namespace korvel
