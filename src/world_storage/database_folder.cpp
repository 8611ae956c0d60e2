#include "world_storage/database_folder.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "world_storage/database_file_name.hpp"

namespace Delvane::detail {

namespace {

namespace fs = std::filesystem;

// "MANIFEST-" and a number, then a line end; anything longer is no CURRENT of LevelDB's.
constexpr std::streamsize kCurrentFileMaxBytes = 64;

// A file of the database beyond those LevelDB writes before CURRENT when it
// creates one (its lock and info log, which alone hold no record). Files
// that are not the database's make none.
bool isDatabaseContent(const fs::path& name) {
    const std::optional<DatabaseFileName> file = parseDatabaseFileName(name.string());
    return file && file->kind != DatabaseFileKind::lock && file->kind != DatabaseFileKind::infoLog;
}

std::string quoted(const fs::path& path) { return korvel::platform::utf8_path_text(path); }

// The manifest name of a CURRENT text: the prefix, digits, one line end.
bool isManifestLine(std::string_view text) {
    if (text.empty() || text.back() != '\n') return false;
    const std::optional<DatabaseFileName> file = parseDatabaseFileName(text.substr(0, text.size() - 1));
    return file && file->kind == DatabaseFileKind::manifest;
}

}  // namespace

Outcome<fs::path> currentManifest(const fs::path& dbFolder) {
    const fs::path current = dbFolder / "CURRENT";
    std::error_code error;
    const fs::file_status status = fs::status(current, error);
    if (status.type() == fs::file_type::not_found) return "database has no CURRENT: " + quoted(current);
    const std::string damaged = "database CURRENT names no manifest: " + quoted(current);
    if (error || !fs::is_regular_file(status)) return damaged;
    std::ifstream stream(current, std::ios::binary);
    std::string text(static_cast<std::size_t>(kCurrentFileMaxBytes), '\0');
    stream.read(text.data(), kCurrentFileMaxBytes);
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (stream.bad() || !stream.eof() || !isManifestLine(text)) return damaged;
    text.pop_back();
    const fs::path manifest = dbFolder / text;
    if (!fs::is_regular_file(manifest, error)) return damaged;
    return manifest;
}

Outcome<DatabaseFolderContent> inspectDatabaseFolder(const fs::path& dbFolder) {
    std::error_code error;
    if (!fs::is_directory(dbFolder, error)) return DatabaseFolderContent::none;
    bool holdsDatabase = false;
    for (fs::directory_iterator entry(dbFolder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        // Followed through links: a link to a FIFO waits as the FIFO would.
        const fs::file_status status = entry->status(statusError);
        if (korvel::platform::is_special_file(status)) {
            return "database file is not a regular file: " + quoted(entry->path());
        }
        if (isDatabaseContent(entry->path().filename())) holdsDatabase = true;
    }
    if (error) return "cannot list the database folder: " + quoted(dbFolder) + ": " + error.message();
    if (!holdsDatabase) return DatabaseFolderContent::none;
    const Outcome<fs::path> manifest = currentManifest(dbFolder);
    if (!manifest.ok) return manifest.error;
    return DatabaseFolderContent::database;
}

}  // namespace Delvane::detail
