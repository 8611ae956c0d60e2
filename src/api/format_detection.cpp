/*
 * Finds the format of a source path and checks that an output name will lead back to its format. A
 * folder is accepted only as a world; a file passes through a chain of steps, from its first bytes
 * over compression markers and extensions to a parse of JSON content, and the first step that
 * yields a nonzero id decides. If none does, the first catalogue row with the extension is taken.
 * The output check repeats the rules of this chain without having a file to read, so a change to
 * the steps or their order must be carried over to it.
 */
#include "api/format_detection.hpp"

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#include "api/json_format_probe.hpp"
#include "core/format_ids.hpp"
#include "formats/common/json_windowed_parse.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Unsigned, so that comparisons with values such as 0x8B hold even where plain char is signed.
struct LeadingBytes {
    unsigned char b0 = 0;
    unsigned char b1 = 0;
    unsigned char b2 = 0;
};

// Bytes that are not there (short file, unreadable, a folder) count as 0.
LeadingBytes read_leading_bytes(const fs::path& path) {
    // Zeroed at the start, so a read that stops early leaves 0 in the places it did not reach.
    std::array<char, 8> bytes{};
    std::ifstream in(path, std::ios::binary);
    if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return LeadingBytes{static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
                        static_cast<unsigned char>(bytes[2])};
}

// The text from the last dot of the file name, dot included, lower-cased (ASCII only).
std::string lower_extension(const fs::path& path) {
    // Searches the name text itself: "a.tar.gz" gives ".gz", and a file called just ".json" gives
    // ".json", where std::filesystem's own extension() would give nothing.
    const std::string name = platform::narrow_path_text(path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string ext = name.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// Some of these may also hold compressed data; id_by_compressed_marker runs earlier and takes
// those out before the JSON probe.
bool is_json_extension(const std::string& ext) {
    return ext == ".json" || ext == ".building" || ext == ".buildingx" || ext == ".reb" || ext == ".covstructure";
}

// A leading 0x0A is an NBT compound tag but also a line feed: text formats
// that may start with an empty line are left to the later steps.
bool may_start_with_line_feed(const std::string& ext) {
    return ext == ".mcfunction" || ext == ".txt" || is_json_extension(ext);
}

// Looks at no extension, so these bytes win over the name: a zip called "x.json" starts with "PK"
// and is taken as MCWorld.
StructureId id_by_leading_bytes(const LeadingBytes& b) {
    if (b.b0 == 'H' && b.b1 == '4') return kSibiId;
    if (b.b0 == 'I' && b.b1 == 'B') return kIbImportId;
    if (b.b0 == 'B' && b.b1 == 'C' && b.b2 == 'F') return kBcfId;
    if (b.b0 == 'B' && b.b1 == 'D') return kBdxId;
    if (b.b0 == 'c' && b.b1 == 'o') return kConstructionId;
    if (b.b0 == 'P' && b.b1 == 'K') return kMcWorldId;
    return 0;
}

// The marker alone says only how data is packed, so the extension must agree. A gzip file named
// ".litematic" gives 0 here and is settled by its extension at the end.
StructureId id_by_compressed_marker(const LeadingBytes& b, const std::string& ext) {
    const bool gzip = b.b0 == 0x1F && b.b1 == 0x8B;
    const bool zlib = b.b0 == 0x78;
    if (gzip && ext == ".buildingx") return kMianYangV4Id;
    if ((zlib || (b.b0 == 0x28 && b.b1 == 0x15)) && ext == ".building") return kMianYangV3Id;
    if (zlib && ext == ".reb") return kGangBanV7Id;
    if (zlib && ext == ".fhbuild") return kFuHongV5Id;
    return 0;
}

StructureId id_by_own_extension(const std::string& ext) {
    if (ext == ".tibi") return kTibiId;
    if (ext == ".np") return kNexusNpId;
    if (ext == ".bds") return kBdsId;
    return 0;
}

// 0x0A opens an NBT compound, so the extension only separates AxiomBP from the rest; a file
// without an extension becomes MCStructure.
StructureId id_by_nbt_marker(const LeadingBytes& b, const std::string& ext) {
    if (b.b0 != 0x0A || may_start_with_line_feed(ext)) return 0;
    return ext == ".bp" ? kAxiomBpId : kMcStructureId;
}

// Last resort, in catalogue order: ".schem" gives SchemV1, ".zip" gives MCWorld, and an empty
// extension gives 0.
StructureId first_id_with_extension(const std::string& ext) {
    for (const FormatDescriptor& d : format_descriptors()) {
        for (const std::string& e : d.extensions) {
            if (e == ext) return d.id;
        }
    }
    return 0;
}

// Both the level.dat file and the db folder must be there; either one alone is refused.
Result<FormatDescriptor> detect_folder(const fs::path& path) {
    if (fs::is_regular_file(path / "level.dat") && fs::is_directory(path / "db")) {
        return make_value(find_format_descriptor(kMcWorldId));
    }
    return make_failure<FormatDescriptor>("目录不是有效的 Bedrock world: " + platform::narrow_path_text(path));
}

// The order is part of the result: the NBT step would claim a ".bds" file starting with 0x0A as
// MCStructure if the extension step did not come before it.
Result<StructureId> detect_file_id(const fs::path& path) {
    const LeadingBytes bytes = read_leading_bytes(path);
    const std::string ext = lower_extension(path);
    if (StructureId id = id_by_leading_bytes(bytes)) return make_value(id);
    if (StructureId id = id_by_compressed_marker(bytes, ext)) return make_value(id);
    if (StructureId id = id_by_own_extension(ext)) return make_value(id);
    if (StructureId id = id_by_nbt_marker(bytes, ext)) return make_value(id);
    if (is_json_extension(ext)) {
        Result<StructureId> probed = probe_json_file(path);
        // An error or a found id ends the search. A probe that worked but gave 0 falls through, so
        // an undecided ".json" ends as the first row with that extension.
        if (!probed.ok || probed.value != 0) return probed;
    }
    return make_value(first_id_with_extension(ext));
}

}  // namespace

// Returns 0 for a file that cannot be opened or parsed, leaving the choice to the extension; only
// nesting that is too deep becomes an error.
Result<StructureId> probe_json_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_value(StructureId{0});
    JsonFormatProbe probe;
    // Strings pass whole, as some formats hold texts of any size; the window
    // still cuts runs of blanks and refuses an endless number.
    JsonTokenWindow window(*file.rdbuf(), AnyLengthJsonStrings{});
    try {
        if (!parse_json_through(window, probe)) return make_value(StructureId{0});
    } catch (const JsonNestingError& nesting) {
        return make_failure<StructureId>(std::string(nesting.what()) + ": " + platform::narrow_path_text(path));
    } catch (const std::runtime_error&) {
        return make_value(StructureId{0});  // the window refused a number: the parse stopped
    }
    const JsonFormatProbe::Verdict verdict = probe.verdict();
    return make_value(verdict.decided ? verdict.id : StructureId{0});
}

// Files of these formats are found by their first bytes whatever their name.
bool found_by_leading_bytes(StructureId id) { return id == kBdxId || id == kIbImportId; }

// An MCStructure is found by its leading compound tag unless its extension
// sends detection elsewhere first.
bool mcstructure_found_under(const std::string& ext) {
    // Mirrors the steps that run before or inside the NBT test: "house" and "house.dat" pass,
    // while "house.bds", "house.bp" and "house.txt" do not.
    return !may_start_with_line_feed(ext) && id_by_own_extension(ext) == 0 && ext != ".bp";
}

// Judges the name alone and does not touch the file, so it can run before anything is written.
Result<void> check_output_name(StructureId id, const fs::path& output) {
    if (found_by_leading_bytes(id)) return make_ok();
    const std::string ext = lower_extension(output);
    if (id == kMcStructureId && mcstructure_found_under(ext)) return make_ok();
    const FormatDescriptor* format = format_descriptor_for_id(id);
    // With no row or no extensions there is nothing to compare, so the name is accepted.
    if (format == nullptr || format->extensions.empty()) return make_ok();
    for (const std::string& own : format->extensions) {
        if (own == ext) return make_ok();
    }
    std::string names;
    // Joins the choices for the message, for MCFunction ".mcfunction or .txt".
    for (const std::string& own : format->extensions) names += (names.empty() ? "" : " or ") + own;
    return make_error("output " + platform::narrow_path_text(output) + " would not be recognised as " + format->name +
                      " by its name: use the extension " + names);
}

// Failures found here come back as results, but the std::filesystem queries are the throwing
// forms, so callers must also expect filesystem_error.
Result<FormatDescriptor> detect_format(const fs::path& path) {
    if (!fs::exists(path)) {
        return make_failure<FormatDescriptor>("文件不存在: " + platform::narrow_path_text(path));
    }
    const fs::file_status status = fs::status(path);
    if (fs::is_directory(status)) return detect_folder(path);
    // Read as a file, it would wait for a writer or never end.
    if (platform::is_special_file(status)) {
        return make_failure<FormatDescriptor>("source is not a regular file: " + platform::narrow_path_text(path));
    }
    const Result<StructureId> detected = detect_file_id(path);
    if (!detected.ok) return forward_error<FormatDescriptor>(detected);
    const StructureId id = detected.value;
    // 0 is the chain's way of saying no step matched; turning it into an error here keeps
    // find_format_descriptor from returning an empty row.
    if (id == 0) {
        return make_failure<FormatDescriptor>("无法识别结构文件格式: " + platform::narrow_path_text(path));
    }
    return make_value(find_format_descriptor(id));
}

}  // namespace korvel
