/*
 * Walks the section offset table and hands each box that is not air to a visitor, in absolute
 * structure coordinates. The count is validated against the file first, and the walk relies on
 * that same count and table pointer. Offsets are loaded in batches, then each section of the batch
 * is sought and its regions are streamed, so neither the whole table nor the boxes are held in
 * memory.
 */
#include "formats/nbt_structures/bcf_sections.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel {
namespace {

// Offsets held at once: 4096 of 8 bytes each, or 32 KiB.
constexpr std::uint64_t kOffsetBatch = 4096;

struct SectionOrigin {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

// The corners may come in either order, so each axis is sorted before the origin is added: x1 = 5
// and x2 = 2 with origin 16 give 18 to 21. The 16-bit values are summed in 32 bits and cannot
// overflow.
BcfBox read_region_box(BcfReader& reader, const SectionOrigin& origin, std::uint32_t runtime_id) {
    const std::int32_t x1 = reader.read_i16("region x1"), y1 = reader.read_i16("region y1");
    const std::int32_t z1 = reader.read_i16("region z1"), x2 = reader.read_i16("region x2");
    const std::int32_t y2 = reader.read_i16("region y2"), z2 = reader.read_i16("region z2");
    return BcfBox{runtime_id,
                  BlockPos{std::min(x1, x2) + origin.x, std::min(y1, y2) + origin.y, std::min(z1, z2) + origin.z},
                  BlockPos{std::max(x1, x2) + origin.x, std::max(y1, y2) + origin.y, std::max(z1, z2) + origin.z}};
}

void read_section(BcfReader& reader, std::uint64_t offset, const BcfPalette& palette, std::uint32_t air,
                  const BcfBoxVisitor& visit) {
    reader.seek(offset, "section");
    (void)reader.read_u64("section size");
    SectionOrigin origin;
    origin.x = reader.read_i16("section x");
    origin.y = reader.read_i16("section y");
    origin.z = reader.read_i16("section z");
    const std::uint32_t region_count = reader.read_u32("region count");
    if (region_count > kBcfMaxCount) throw std::runtime_error("region count exceeds limit");
    for (std::uint32_t r = 0; r < region_count; ++r) {
        const std::uint32_t palette_id = reader.read_u32("region palette id");
        const auto found = palette.find(palette_id);
        // Air boxes are read past: they clear nothing.
        const bool solid = found != palette.end() && found->second != air;
        // The box is read even when it will be dropped, since the next region starts right after
        // it.
        const BcfBox box = read_region_box(reader, origin, solid ? found->second : air);
        if (solid) visit(box);
    }
}

void read_section_labelled(BcfReader& reader, std::uint64_t index, std::uint64_t offset, const BcfPalette& palette,
                           std::uint32_t air, const BcfBoxVisitor& visit) {
    try {
        // Exceptions thrown by the visitor pass through here too and also gain the section index.
        read_section(reader, offset, palette, air, visit);
    } catch (const std::exception& e) {
        throw std::runtime_error("section index " + std::to_string(index) + ": " + e.what());
    }
}

}  // namespace

std::uint64_t read_bcf_offset_count(BcfReader& reader, std::uint64_t pointer) {
    if (pointer == 0 || pointer >= reader.file_size()) throw std::runtime_error("BCF offset table pointer is invalid");
    reader.seek(pointer, "offset table");
    const std::uint64_t count = reader.read_u64("offset count");
    if (count > kBcfMaxCount) throw std::runtime_error("BCF offset count exceeds limit");
    const std::uint64_t room = reader.file_size() - pointer;
    // Dividing the room avoids overflow from multiplying the count. With 32 bytes left from the
    // pointer, 8 hold the count and 24 leave space for 3 offsets.
    if (room < 8 || (room - 8) / 8 < count) throw std::runtime_error("BCF offset table is truncated");
    return count;
}

void visit_bcf_sections(BcfReader& reader, std::uint64_t table_pointer, std::uint64_t count,
                        const BcfPalette& palette, std::uint32_t air, const BcfBoxVisitor& visit) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(std::min(count, kOffsetBatch)));
    for (std::uint64_t batch = 0; batch < count; batch += kOffsetBatch) {
        // Reading sections moves the reader away from the table, so each batch seeks back. The
        // second batch starts 8 + 32768 bytes after the table pointer.
        const std::uint64_t position = table_pointer + 8 + 8 * batch;
        reader.seek(position, "offset table batch");
        offsets.clear();
        const std::uint64_t batch_size = std::min(kOffsetBatch, count - batch);
        for (std::uint64_t i = 0; i < batch_size; ++i) offsets.push_back(reader.read_u64("section offset"));
        for (std::uint64_t i = 0; i < batch_size; ++i) {
            const std::uint64_t offset = offsets[i];
            // Offsets of zero or past the file are skipped, yet still count towards the index
            // shown in errors.
            if (offset == 0 || offset >= reader.file_size()) continue;
            read_section_labelled(reader, batch + i, offset, palette, air, visit);
        }
    }
}

}  // namespace korvel
