#pragma once
// One NBT compound stored in a byte range of a Construction file, raw,
// zlib- or gzip-compressed, parsed as it streams in; the file is never read
// whole. Failures are std::runtime_errors that begin with the caller's label.
#include <cstdint>
#include <istream>
#include <string>

#include "nbt/tag_compound.hpp"

namespace korvel {

// The big-endian root compound of [offset, offset + count), its name dropped.
// The rest of the range is read too, so that a damaged tail is reported.
nbt::tag_compound read_construction_section(std::istream& file, std::int64_t offset, std::int64_t count,
                                            const std::string& label);

// x * y * z; fails with the label and " volume overflow" beyond 64 bits.
std::uint64_t safe_volume(std::uint64_t x, std::uint64_t y, std::uint64_t z, const std::string& label);

}  // namespace korvel
