#include "world_storage/database_files.hpp"

#include <leveldb/dumpfile.h>
#include <leveldb/env.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "world_storage/database_file_name.hpp"
#include "world_storage/database_folder.hpp"

namespace Delvane {

namespace {

namespace fs = std::filesystem;

// Collects what the database's own dump of its manifest prints.
class TextSink final : public leveldb::WritableFile {
public:
    leveldb::Status Append(const leveldb::Slice& data) override {
        text.append(data.data(), data.size());
        return leveldb::Status::OK();
    }
    leveldb::Status Close() override { return leveldb::Status::OK(); }
    leveldb::Status Flush() override { return leveldb::Status::OK(); }
    leveldb::Status Sync() override { return leveldb::Status::OK(); }
    std::string text;
};

// The dump's lines: each record starts "--- offset N; " and the edit's text
// ("VersionEdit {"), whose fields follow one a line; keys in it are escaped,
// so no line ends inside one. The log reader reports a record it skipped
// as a line of its own.
constexpr std::string_view kRecordStart = "--- offset ";
constexpr std::string_view kEditStart = "VersionEdit {";
constexpr std::string_view kSkippedRecord = "corruption: ";
constexpr std::string_view kRemoveFile = "  RemoveFile: ";
constexpr std::string_view kAddFile = "  AddFile: ";
constexpr std::string_view kLogNumber = "  LogNumber: ";
constexpr std::string_view kPreviousLogNumber = "  PrevLogNumber: ";

// Reads the space-separated numbers at the front of the text; false when one is missing or malformed.
template <typename... Numbers>
bool readNumbers(std::string_view text, Numbers&... numbers) {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    const auto readOne = [&](auto& number) {
        if (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, number);
        at = next;
        return error == std::errc();
    };
    return (readOne(numbers) && ...);
}

// A table is where a level holds it; moving it removes it from one level and adds it to another.
using LevelTable = std::pair<int, std::uint64_t>;

// One edit's changes, applied as the database applies them: its removals before its additions.
struct Edit {
    std::vector<LevelTable> removed;
    std::vector<std::pair<LevelTable, std::uint64_t>> added;

    void applyTo(std::map<LevelTable, std::uint64_t>& tables) {
        for (const LevelTable& table : removed) tables.erase(table);
        for (const auto& [table, bytes] : added) tables.insert_or_assign(table, bytes);
        removed.clear();
        added.clear();
    }
};

// Applies every edit of the dump in order; the text of what could not be read, else empty.
std::string applyEdits(std::string_view dump, DatabaseVersion& version) {
    std::map<LevelTable, std::uint64_t> tables;
    Edit edit;
    std::size_t records = 0;
    for (std::size_t start = 0; start < dump.size();) {
        const std::size_t lineEnd = std::min(dump.find('\n', start), dump.size());
        const std::string_view line = dump.substr(start, lineEnd - start);
        start = lineEnd + 1;
        int level = 0;
        std::uint64_t number = 0;
        std::uint64_t bytes = 0;
        if (line.starts_with(kRecordStart)) {
            const std::size_t body = line.find("; ");
            if (body == std::string_view::npos || line.substr(body + 2) != kEditStart) return "undecodable manifest record";
            edit.applyTo(tables);
            ++records;
        } else if (line.starts_with(kSkippedRecord)) {
            return "damaged manifest record";
        } else if (line.starts_with(kRemoveFile)) {
            if (!readNumbers(line.substr(kRemoveFile.size()), level, number)) return "unreadable removed file";
            edit.removed.emplace_back(level, number);
        } else if (line.starts_with(kAddFile)) {
            if (!readNumbers(line.substr(kAddFile.size()), level, number, bytes)) return "unreadable added file";
            edit.added.emplace_back(LevelTable{level, number}, bytes);
        } else if (line.starts_with(kLogNumber)) {
            if (!readNumbers(line.substr(kLogNumber.size()), version.logNumber)) return "unreadable log number";
        } else if (line.starts_with(kPreviousLogNumber)) {
            if (!readNumbers(line.substr(kPreviousLogNumber.size()), version.previousLogNumber)) {
                return "unreadable previous log number";
            }
        }
    }
    if (records == 0) return "manifest holds no edit";
    edit.applyTo(tables);
    std::map<std::uint64_t, std::uint64_t> byNumber;
    for (const auto& [table, bytes] : tables) byNumber.emplace(table.second, bytes);
    for (const auto& [number, bytes] : byNumber) version.tables.push_back({number, bytes});
    return {};
}

// The version keeps the file: its tables, its logs, manifests from its own
// on, and the files that are no numbered ones. A temporary file of a closed
// database is a write cut short, which the database removes as it opens.
bool keptBy(const DatabaseVersion& version, std::uint64_t manifestNumber, const std::set<std::uint64_t>& tables,
            const DatabaseFileName& file) {
    switch (file.kind) {
        case DatabaseFileKind::table: return tables.contains(file.number);
        case DatabaseFileKind::log:
            return file.number >= version.logNumber || file.number == version.previousLogNumber;
        // A manifest newer than CURRENT's is the database's own, as LevelDB keeps it.
        case DatabaseFileKind::manifest: return file.number >= manifestNumber;
        case DatabaseFileKind::temporary: return false;
        case DatabaseFileKind::current:
        case DatabaseFileKind::lock:
        case DatabaseFileKind::infoLog: return true;
    }
    return true;
}

}  // namespace

std::vector<std::string> tableFileNames(std::uint64_t number) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "%06" PRIu64, number);
    return {std::string(stem) + ".ldb", std::string(stem) + ".sst"};
}

Outcome<DatabaseVersion> currentDatabaseVersion(const fs::path& dbFolder) {
    const Outcome<fs::path> current = detail::currentManifest(dbFolder);
    if (!current.ok) return current.error;
    TextSink dump;
    const leveldb::Status dumped = leveldb::DumpFile(leveldb::Env::Default(), current.value.string(), &dump);
    if (!dumped.ok()) return dumped.ToString();
    DatabaseVersion version;
    version.manifest = current.value;
    if (std::string error = applyEdits(dump.text, version); !error.empty()) {
        return error + " in " + current.value.filename().string();
    }
    return version;
}

Outcome<std::vector<fs::path>> unreferencedDatabaseFiles(const fs::path& dbFolder) {
    const Outcome<DatabaseVersion> version = currentDatabaseVersion(dbFolder);
    if (!version.ok) return version.error;
    std::set<std::uint64_t> tables;
    for (const DatabaseTable& table : version.value.tables) tables.insert(table.number);
    const std::optional<DatabaseFileName> manifest = parseDatabaseFileName(version.value.manifest.filename().string());
    const std::uint64_t manifestNumber = manifest ? manifest->number : 0;

    std::vector<fs::path> unreferenced;
    std::set<std::uint64_t> present;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dbFolder, error)) {
        // Any other file is the user's and stays, in the folder and in the archive.
        const std::optional<DatabaseFileName> file = parseDatabaseFileName(entry.path().filename().string());
        if (!file) continue;
        if (file->kind == DatabaseFileKind::table && tables.contains(file->number)) present.insert(file->number);
        if (!keptBy(version.value, manifestNumber, tables, *file)) unreferenced.push_back(entry.path());
    }
    if (error) return "listing " + dbFolder.string() + ": " + error.message();
    // A version that names a table the folder lacks was not read as the database reads it.
    if (present.size() != tables.size()) return "the manifest names a table the folder lacks";
    return unreferenced;
}

}  // namespace Delvane
