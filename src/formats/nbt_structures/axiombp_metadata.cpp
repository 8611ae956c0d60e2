#include "formats/nbt_structures/axiombp_metadata.hpp"

#include <optional>
#include <sstream>

#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

// Every blueprint names this system as its author: the login name of whoever
// runs the host is not the library's to record in files it hands on.
constexpr const char* kBlueprintAuthor = "Korvel";

// NBT strings are UTF-8, so the stem is taken from the wide path as UTF-8.
std::string blueprint_name(const std::filesystem::path& output) {
    std::string stem = platform::utf8_path_text(output.stem());
    return stem.empty() ? "AxiomStructure" : stem;
}

}  // namespace

std::string build_axiom_metadata(const std::filesystem::path& output, std::uint64_t non_air_count, bool contains_air) {
    // The compound keeps its children in name order, as the format lists them.
    const nbt::tag_compound metadata{
        {"Author", kBlueprintAuthor},
        {"BlockCount", static_cast<std::int32_t>(non_air_count)},
        {"ContainsAir", static_cast<std::int8_t>(contains_air ? 1 : 0)},
        {"LockedThumbnail", std::int8_t{0}},
        {"Name", blueprint_name(output)},
        {"Tags", nbt::tag_list(nbt::tag_type::String)},
        {"ThumbnailPitch", 0.0f},
        {"ThumbnailYaw", 0.0f},
        {"Version", std::int32_t{2}},
    };
    std::ostringstream out(std::ios::binary);
    nbt::io::write_tag("", metadata, out, endian::big);
    return out.str();
}

}  // namespace korvel
