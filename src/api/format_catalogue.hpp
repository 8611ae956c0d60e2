#pragma once
// The fixed list of building-file formats the library knows: ids, names,
// extensions, reader/writer presence and the capability bits hosts see.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/format_ids.hpp"
#include "core/value_types.hpp"

namespace korvel {


struct FormatDescriptor {
    StructureId id = 0;
    std::string name;
    std::vector<std::string> extensions;  // lower case, with the leading dot
    bool has_reader = false;
    bool has_writer = false;
    bool source_flag = false;
    std::vector<std::string> signatures;  // descriptive only
    // Derived when the catalogue is built, from the id and the fields above.
    bool capability_bit3 = false;
    bool capability_bit2 = false;
    bool capability_bit4 = false;
    bool capability_bit5 = false;
    bool capability_bit6 = false;

    // The value kr_format_capabilities reports for this row.
    std::uint32_t capabilities() const;
};

// The catalogue in id order, built on first use and kept for the process.
const std::vector<FormatDescriptor>& format_descriptors();

// Copies the start-up rows and computes their derived flags.
std::vector<FormatDescriptor> build_format_descriptors();

// A copy of the first row with the id; callers pass only ids that exist.
FormatDescriptor find_format_descriptor(StructureId id);

// The first row with the id, or nullptr.
const FormatDescriptor* format_descriptor_for_id(StructureId id);

// The name of the first row with the id, or "Unknown".
std::string format_name_for_id(StructureId id);

// The id of the first row whose name equals the text without regard to ASCII
// case, or 0 when none does.
StructureId format_id_by_name(std::string_view name);

}  // namespace korvel
