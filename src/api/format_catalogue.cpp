/*
 * Holds the table of known formats and answers lookups by id and by name. The constant base rows
 * are copied once, each copy gets its capability flags computed, and the result is kept in a
 * function-local static that the lookups scan from the front. Row order therefore matters: where
 * rows share an extension, a search by extension finds the earliest. Pointers and references
 * handed out point into that static and stay valid while the process runs normally. The flags are
 * packed into one integer only when asked for.
 */
#include "api/format_catalogue.hpp"

#include <algorithm>

namespace korvel {
namespace {

// The capability flags are left false here; derive_capability_flags sets them later, so a row
// straight from this function reports only its reader and writer bits.
FormatDescriptor row(StructureId id, std::string name, std::vector<std::string> extensions, bool reader,
                     bool writer, bool source, std::vector<std::string> signatures) {
    FormatDescriptor d;
    d.id = id;
    d.name = std::move(name);
    d.extensions = std::move(extensions);
    d.has_reader = reader;
    d.has_writer = writer;
    d.source_flag = source;
    d.signatures = std::move(signatures);
    return d;
}

// The base rows, in id order. Built on first use rather than at load so that
// no static initialiser of another file can see it unbuilt.
const std::vector<FormatDescriptor>& startup_table() {
    // Order decides shared extensions: ".schem" leads to SchemV1 and ".json" to MianYangV1 when
    // nothing better is known. Keep new rows in id order and check which row then comes first for
    // their extension.
    static const std::vector<FormatDescriptor> table = {
        row(kSchematicId, "Schematic", {".schematic"}, true, true, true, {"gzip/NBT:Schematic"}),
        row(kSchemV1Id, "SchemV1", {".schem"}, true, true, true, {"gzip/NBT:Palette"}),
        row(kSchemV2Id, "SchemV2", {".schem"}, true, true, true, {"gzip/NBT:Schematic/Blocks"}),
        row(kLitematicId, "Litematic", {".litematic"}, true, true, true, {"gzip/NBT:Regions"}),
        row(kMcStructureId, "MCStructure", {".mcstructure"}, true, true, true, {"little-endian NBT:structure"}),
        row(kMcWorldId, "MCWorld", {".mcworld", ".zip"}, true, false, false, {}),
        row(kBdxId, "BDX", {".bdx"}, true, true, true, {"BD@/Brotli/BDX"}),
        row(kConstructionId, "Construction", {".construction"}, true, false, true, {"constrct/version/section-index/NBT"}),
        row(kAxiomBpId, "AxiomBP", {".bp"}, true, true, true, {"0x0AE5BB36/gzip NBT/BlockRegion"}),
        row(kMcFunctionId, "MCFunction", {".mcfunction", ".txt"}, true, true, true, {"setblock|fill"}),
        row(kKbdxId, "KBDX", {".kbdx"}, true, false, true, {}),
        row(kIbImportId, "IBImport", {".ibi"}, true, true, true, {"IBImport "}),
        row(kMianYangV1Id, "MianYangV1", {".json"}, true, false, true, {"JSON:chunkedBlocks/namespaces"}),
        row(kMianYangV2Id, "MianYangV2", {".json"}, true, false, true, {"JSON:chunkedBlocks/namespaces (V1-compatible)"}),
        row(kMianYangV3Id, "MianYangV3", {".building"}, true, false, true, {"zlib/JSON:chunkedBlocks/namespaces"}),
        row(kMianYangV4Id, "MianYangV4", {".buildingx"}, true, false, true, {"gzip/BuildingX"}),
        row(kGangBanV1Id, "GangBanV1", {".json"}, true, false, true, {"JSON:blocks/range/list"}),
        row(kGangBanV2Id, "GangBanV2", {".json"}, true, false, true, {"JSON:blocks/list"}),
        row(kGangBanV3Id, "GangBanV3", {".json"}, true, false, true, {"JSON:xcha/string-palette/chunks"}),
        row(kGangBanV4Id, "GangBanV4", {".json"}, true, false, true, {"JSON:xcha/array-palette/chunks"}),
        row(kGangBanV5Id, "GangBanV5", {".json"}, true, false, true, {"JSON:flat-stream/ep/palette"}),
        row(kGangBanV6Id, "GangBanV6", {".json"}, true, false, true, {"JSON:delta-stream/palette"}),
        row(kGangBanV7Id, "GangBanV7", {".reb"}, true, false, true, {"zlib/JSON:delta-stream/palette"}),
        row(kRunAwayId, "RunAway", {".json"}, true, false, true, {}),
        row(kQingXuV1Id, "QingXuV1", {".json"}, true, false, true, {"JSON:totalBlocks/string-chunks"}),
        row(kTimeBuilderV1Id, "TimeBuilderV1", {".json"}, true, false, true, {"JSON:version=TimeBuilder/block"}),
        row(kFuHongV1Id, "FuHongV1", {".json"}, true, false, true, {"JSON:block-array/name/aux/x/y/z"}),
        row(kFuHongV2Id, "FuHongV2", {".json"}, true, false, true, {"JSON:FuHongBuild_FinalFormat"}),
        row(kFuHongV3Id, "FuHongV3", {".json"}, true, false, true, {"JSON:FuHongBuild/BlocksList/BlockCalculationPos"}),
        row(kFuHongV4Id, "FuHongV4", {".json"}, true, true, true, {"JSON:FuHongBuild/BlocksList"}),
        row(kFuHongV5Id, "FuHongV5", {".fhbuild"}, true, true, true, {"zlib/FuHongBuild-rune-cipher/JSON"}),
        row(kBdsId, "BDS", {".bds"}, true, false, true, {"MessagePack:[[name,x,y,z,data,air], ...]"}),
        row(kSibiId, "SIBI", {".sibi"}, false, false, false, {"H4/Oxle oracle unsupported"}),
        row(kBcfId, "BCF", {".bcf"}, true, false, true, {"BCF/little-endian offset tables"}),
        row(kTibiId, "TIBI", {".tibi"}, true, false, true, {"raw-DEFLATE/15-byte-header/MD5-XOR/varint-command-stream"}),
        row(kCovStructureId, "CovStructure", {".covstructure"}, true, false, true, {"JSON:size/structure.palette/block_indices"}),
        row(kNexusNpId, "NexusNP", {".np"}, true, false, true, {"MessagePack:[[block_data,block_actor_data]]"}),
    };
    return table;
}

bool id_in(StructureId id, std::initializer_list<StructureId> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads only the id and the base fields, so running it twice on a row gives the same flags.
void derive_capability_flags(FormatDescriptor& d) {
    d.capability_bit3 = d.has_writer;
    // MCWorld has source_flag false and gets the bit through its id; SIBI has no reader and so
    // does not get it.
    d.capability_bit2 = d.has_reader && (d.source_flag || d.id == kMcWorldId);
    // Bits 4 and 5 follow fixed id lists, not the reader and writer fields, so a new format has to
    // be added to them by hand.
    d.capability_bit4 = id_in(d.id, {kSchemV1Id, kSchemV2Id, kMcWorldId, kBdxId, kConstructionId});
    d.capability_bit5 = id_in(d.id, {kSchemV1Id, kSchemV2Id, kBdxId, kMcFunctionId, kIbImportId});
    // Set for each format with a writer except MCStructure.
    d.capability_bit6 = d.has_writer && d.id != kMcStructureId;
}

// Works on plain ASCII whatever the locale is; bytes of UTF-8 characters pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Also keeps the loop within b, as it runs over the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Reader is bit 0, writer bit 1, the others sit at the bit in their name. Schematic gives 1 + 2 +
// 4 + 8 + 64 = 79; MCWorld, without a writer, gives 1 + 4 + 16 = 21. Hosts receive this number, so
// the positions must not move.
std::uint32_t FormatDescriptor::capabilities() const {
    return static_cast<std::uint32_t>(has_reader) | static_cast<std::uint32_t>(has_writer) << 1 |
           static_cast<std::uint32_t>(capability_bit2) << 2 | static_cast<std::uint32_t>(capability_bit3) << 3 |
           static_cast<std::uint32_t>(capability_bit4) << 4 | static_cast<std::uint32_t>(capability_bit5) << 5 |
           static_cast<std::uint32_t>(capability_bit6) << 6;
}

// Works on a copy because the base table is const, which also leaves it unchanged if a later step
// throws.
std::vector<FormatDescriptor> build_format_descriptors() {
    std::vector<FormatDescriptor> rows = startup_table();
    for (FormatDescriptor& d : rows) derive_capability_flags(d);
    return rows;
}

const std::vector<FormatDescriptor>& format_descriptors() {
    // A throwing build leaves the static unbuilt, so the next call tries again.
    static const std::vector<FormatDescriptor> catalogue = build_format_descriptors();
    return catalogue;
}

// The pointer leads into the lasting catalogue, so callers may keep it but must not free it.
const FormatDescriptor* format_descriptor_for_id(StructureId id) {
    for (const FormatDescriptor& d : format_descriptors()) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

FormatDescriptor find_format_descriptor(StructureId id) {
    const FormatDescriptor* d = format_descriptor_for_id(id);
    // An unknown id yields an empty descriptor with id 0, not an error.
    return d != nullptr ? *d : FormatDescriptor{};
}

std::string format_name_for_id(StructureId id) {
    const FormatDescriptor* d = format_descriptor_for_id(id);
    return d != nullptr ? d->name : std::string("Unknown");
}

// Compares whole names: "schemv1" finds SchemV1, "schem" finds nothing, and an empty text gives 0
// since no row has an empty name.
StructureId format_id_by_name(std::string_view name) {
    for (const FormatDescriptor& d : format_descriptors()) {
        if (equal_ignoring_ascii_case(d.name, name)) return d.id;
    }
    return 0;
}

}  // namespace korvel
