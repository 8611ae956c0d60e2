/*
 * Reads the header and lookup tables of a BCF file and turns its palette into runtime ids. The
 * header supplies absolute pointers; the type, state name and state value maps are loaded through
 * them first, and each palette entry is then assembled from those maps and resolved against the
 * registry. Absent tables give empty maps or an empty palette, while oversized counts and short
 * reads throw.
 */
#include "formats/nbt_structures/bcf_palette.hpp"

#include <array>
#include <stdexcept>
#include <vector>

namespace korvel {
namespace {

using TypeMap = std::unordered_map<std::uint16_t, std::string>;
// Indexed by the one-byte id; an empty text counts as absent.
using StateMap = std::array<std::string, 256>;

// A table pointer of 0 or past the file means the table is absent.
bool table_present(const BcfReader& reader, std::uint64_t pointer) {
    return pointer != 0 && pointer < reader.file_size();
}

// The limit is checked before a caller starts looping, so a corrupt count is refused at once; the
// caller supplies the message.
std::uint32_t read_table_count(BcfReader& reader, const char* label, const char* limit_message) {
    const std::uint32_t count = reader.read_u32(label);
    if (count > kBcfMaxCount) throw std::runtime_error(limit_message);
    return count;
}

// A type id that occurs twice keeps the name read last.
TypeMap read_type_map(BcfReader& reader, std::uint64_t pointer) {
    TypeMap types;
    if (!table_present(reader, pointer)) return types;
    reader.seek(pointer, "type map");
    const std::uint32_t count = read_table_count(reader, "type count", "BCF type count exceeds limit");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t id = reader.read_u16("type id");
        types[id] = reader.read_string("type name");
    }
    return types;
}

// The id is a single byte, so it cannot index past the 256 slots, whatever the file holds. Ids the
// table does not list stay empty.
StateMap read_state_map(BcfReader& reader, std::uint64_t pointer, const char* label) {
    StateMap texts;
    if (!table_present(reader, pointer)) return texts;
    reader.seek(pointer, label);
    const std::uint32_t count = read_table_count(reader, label, "BCF map count exceeds limit");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t id = reader.read_u8(label);
        texts[id] = reader.read_string(label);
    }
    return texts;
}

// An id that is unlisted or has an empty name becomes air, so the palette entry still goes through
// the normal lookup.
std::string block_name_of(const TypeMap& types, std::uint16_t type_id) {
    const auto found = types.find(type_id);
    if (found == types.end() || found->second.empty()) return "minecraft:air";
    return found->second;
}

// The map iterates in key order, so the same pairs give the same text however the file ordered
// them: facing=north and powered=true on minecraft:lever become
// "minecraft:lever[facing=north,powered=true]". Callers pass at least one pair, as none would
// leave empty brackets.
std::string java_state_text(const std::string& name, const std::map<std::string, std::string>& states) {
    std::string text = name + "[";
    bool first = true;
    for (const auto& [key, value] : states) {
        if (!first) text += ',';
        first = false;
        text += key + "=" + value;
    }
    return text + "]";
}

// Boolean words become the digits 1 and 0 before they are put into a registry state; other values
// pass unchanged.
std::string bedrock_value_text(const std::string& value) {
    if (value == "true") return "1";
    if (value == "false") return "0";
    return value;
}

// Starts from the registry's own default state and overwrites just the properties the file names.
// Names the default lacks are ignored, and properties the file omits keep their default value. The
// result is empty if the name is unknown or the combined state has no runtime id.
std::optional<std::uint32_t> find_adjusted_default(const RuntimeRegistry& registry, const std::string& name,
                                                   const std::map<std::string, std::string>& states) {
    const auto default_id = registry.find_runtime_id_by_name(name, {});
    if (!default_id) return std::nullopt;
    auto state = registry.find_block_state(*default_id);
    if (!state) return std::nullopt;
    for (BlockStateProperty& property : state->states) {
        const auto named = states.find(property.name);
        if (named != states.end()) property.value = bedrock_value_text(named->second);
    }
    return registry.find_runtime_id_by_name(name, state->states);
}

}  // namespace

BcfHeader read_bcf_header(BcfReader& reader) {
    std::array<char, 3> magic{};
    reader.read_bytes(magic.data(), magic.size(), "magic");
    if (magic != std::array<char, 3>{'B', 'C', 'F'}) throw std::runtime_error("invalid BCF magic");
    // Dimensions and subchunk layout are not needed: the regions carry their own boxes.
    (void)reader.read_u8("version");
    (void)reader.read_u16("width");
    (void)reader.read_u16("length");
    (void)reader.read_u16("height");
    (void)reader.read_u8("subchunk base size");
    (void)reader.read_u64("subchunk count");
    BcfHeader header;
    // The five pointers are stored back to back, so the order of these reads is the file layout.
    header.offset_table = reader.read_u64("offset table pointer");
    header.palette = reader.read_u64("palette pointer");
    header.type_map = reader.read_u64("type map pointer");
    header.state_name_map = reader.read_u64("state name map pointer");
    header.state_value_map = reader.read_u64("state value map pointer");
    return header;
}

BcfPalette read_bcf_palette(BcfReader& reader, const BcfHeader& header, const RuntimeRegistry& registry) {
    // Each map read seeks to its own table, so all three finish before the seek to the palette,
    // whose entries are then read in one unbroken run.
    const TypeMap types = read_type_map(reader, header.type_map);
    const StateMap state_names = read_state_map(reader, header.state_name_map, "state name map");
    const StateMap state_values = read_state_map(reader, header.state_value_map, "state value map");
    BcfPalette palette;
    if (!table_present(reader, header.palette)) return palette;
    reader.seek(header.palette, "palette");
    const std::uint32_t count = read_table_count(reader, "palette count", "BCF palette count exceeds limit");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t palette_id = reader.read_u32("palette id");
        const std::uint16_t type_id = reader.read_u16("palette type id");
        const std::uint16_t state_count = reader.read_u16("palette state count");
        std::map<std::string, std::string> states;
        for (std::uint16_t s = 0; s < state_count; ++s) {
            // Name id and value id are read in separate statements to fix their order, and both
            // bytes are consumed even when the pair is dropped below.
            const std::string& state_name = state_names[reader.read_u8("palette state id")];
            const std::string& state_value = state_values[reader.read_u8("palette value id")];
            if (!state_name.empty() && !state_value.empty()) states[state_name] = state_value;
        }
        const auto runtime_id = resolve_bcf_palette_entry(registry, block_name_of(types, type_id), states);
        // An unresolved entry is left out instead of failing the file; the section reader then
        // skips the boxes that use its id.
        if (runtime_id) palette[palette_id] = *runtime_id;
    }
    return palette;
}

std::optional<std::uint32_t> resolve_bcf_palette_entry(const RuntimeRegistry& registry, const std::string& name,
                                                       const std::map<std::string, std::string>& states) {
    // Without pairs the name alone decides, and the Java-edition text is not tried.
    if (states.empty()) return registry.find_runtime_id_by_name(name, {});
    if (const auto adjusted = find_adjusted_default(registry, name, states)) return adjusted;
    return registry.find_java_runtime_id(java_state_text(name, states));
}

}  // namespace korvel
