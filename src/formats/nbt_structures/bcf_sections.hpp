#pragma once
// The sections of a BCF file: boxes of one palette block each, reached
// through the offset table, which is read in batches so that it is never
// held whole.
#include <cstdint>
#include <functional>

#include "core/value_types.hpp"
#include "formats/nbt_structures/bcf_palette.hpp"
#include "formats/nbt_structures/bcf_reader.hpp"

namespace korvel {

// A box with its corners ordered, in file coordinates (section position added).
struct BcfBox {
    std::uint32_t runtime_id = 0;
    BlockPos min;
    BlockPos max;
};

using BcfBoxVisitor = std::function<void(const BcfBox&)>;

// Validates the offset table at `pointer` and returns its count.
std::uint64_t read_bcf_offset_count(BcfReader& reader, std::uint64_t pointer);

// Calls `visit` with every region whose palette entry resolved to a block
// other than air, sections in table order, regions in section order. A
// failure inside a section is reported with the section's index.
void visit_bcf_sections(BcfReader& reader, std::uint64_t table_pointer, std::uint64_t count,
                        const BcfPalette& palette, std::uint32_t air, const BcfBoxVisitor& visit);

}  // namespace korvel
