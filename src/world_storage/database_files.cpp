#include "world_storage/database_files.hpp"

#include <leveldb/dumpfile.h>
#include <leveldb/env.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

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

enum class FileKind { other, table, log, manifest };

std::uint64_t numberAt(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The number and kind of a numbered database file name.
std::pair<std::uint64_t, FileKind> numberedFile(std::string_view name) {
    constexpr std::string_view kManifestPrefix = "MANIFEST-";
    if (name.starts_with(kManifestPrefix)) return {numberAt(name.substr(kManifestPrefix.size())), FileKind::manifest};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {0, FileKind::other};
    if (name.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos) return {0, FileKind::other};
    const std::string_view extension = name.substr(dot);
    if (extension == ".ldb" || extension == ".sst") return {numberAt(name), FileKind::table};
    if (extension == ".log") return {numberAt(name), FileKind::log};
    return {0, FileKind::other};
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
    const std::uint64_t manifestNumber = numberedFile(version.value.manifest.filename().string()).first;

    std::vector<fs::path> unreferenced;
    std::set<std::uint64_t> present;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dbFolder, error)) {
        const auto [number, kind] = numberedFile(entry.path().filename().string());
        if (kind == FileKind::table && tables.contains(number)) present.insert(number);
        // A manifest newer than CURRENT's is the database's own, as LevelDB keeps it.
        const bool kept = kind == FileKind::other || (kind == FileKind::table && tables.contains(number)) ||
                          (kind == FileKind::log && (number >= version.value.logNumber ||
                                                     number == version.value.previousLogNumber)) ||
                          (kind == FileKind::manifest && number >= manifestNumber);
        if (!kept) unreferenced.push_back(entry.path());
    }
    if (error) return "listing " + dbFolder.string() + ": " + error.message();
    // A version that names a table the folder lacks was not read as the database reads it.
    if (present.size() != tables.size()) return "the manifest names a table the folder lacks";
    return unreferenced;
}

}  // namespace Delvane
