/*
 * Tells what kind of database file a bare name denotes, and its number. Fixed names are tried
 * first, then the manifest prefix, then a number with a known suffix; a name that fits none gives
 * nullopt. The name must come without its folder.
 */
#include "world_storage/database_file_name.hpp"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

namespace Delvane {

namespace {

constexpr std::string_view kManifestPrefix = "MANIFEST-";

constexpr std::array<std::pair<std::string_view, DatabaseFileKind>, 4> kNamed = {{
    {"CURRENT", DatabaseFileKind::current},
    {"LOCK", DatabaseFileKind::lock},
    {"LOG", DatabaseFileKind::infoLog},
    {"LOG.old", DatabaseFileKind::infoLog},
}};

constexpr std::array<std::pair<std::string_view, DatabaseFileKind>, 4> kNumberedSuffixes = {{
    {".log", DatabaseFileKind::log},
    {".ldb", DatabaseFileKind::table},
    {".sst", DatabaseFileKind::table},
    {".dbtmp", DatabaseFileKind::temporary},
}};

// Digits that fit 64 bits, as LevelDB takes a file number.
std::optional<std::uint64_t> fileNumber(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Digits alone are not enough: 18446744073709551616 is one past the 64-bit range, so it is
    // refused rather than wrapped.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

std::optional<DatabaseFileName> parseDatabaseFileName(std::string_view name) {
    for (const auto& [named, kind] : kNamed) {
        // These names carry no number and report 0, which "0.log" does too, so only the kind tells
        // them apart.
        if (name == named) return DatabaseFileName{kind, 0};
    }
    if (name.starts_with(kManifestPrefix)) {
        const std::optional<std::uint64_t> number = fileNumber(name.substr(kManifestPrefix.size()));
        if (!number) return std::nullopt;
        return DatabaseFileName{DatabaseFileKind::manifest, *number};
    }
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> number = fileNumber(name.substr(0, dot));
    if (!number) return std::nullopt;
    for (const auto& [suffix, kind] : kNumberedSuffixes) {
        // The suffix is everything from the first dot: "000012.ldb" is table 12, but "12.ldb.bak"
        // matches nothing.
        if (name.substr(dot) == suffix) return DatabaseFileName{kind, *number};
    }
    return std::nullopt;
}

}  // namespace Delvane
