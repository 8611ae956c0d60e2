#include "world_storage/database_files.hpp"

#include <leveldb/dumpfile.h>
#include <leveldb/env.h>

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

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

std::uint64_t numberAfter(std::string_view text, std::size_t at) {
    std::uint64_t value = 0;
    std::from_chars(text.data() + at, text.data() + text.size(), value);
    return value;
}

// Every number following `label` on a line of the dump ("  AddFile: 0 12 ..."
// gives 0 with label "AddFile: "); `skip` numbers are passed over first.
std::vector<std::uint64_t> numbersAfter(std::string_view dump, std::string_view label, int skip) {
    std::vector<std::uint64_t> numbers;
    const std::string anchor = "\n  " + std::string(label);
    for (std::size_t at = dump.find(anchor); at != std::string_view::npos; at = dump.find(anchor, at + 1)) {
        std::size_t position = at + anchor.size();
        for (int i = 0; i < skip; ++i) position = dump.find(' ', position) + 1;
        numbers.push_back(numberAfter(dump, position));
    }
    return numbers;
}

// The number and kind of a numbered database file name; kind is empty for any other name.
std::pair<std::uint64_t, std::string> numberedFile(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (name.rfind("MANIFEST-", 0) == 0) return {numberAfter(name, 9), "manifest"};
    if (dot == std::string::npos || dot == 0) return {0, ""};
    const std::string stem = name.substr(0, dot);
    if (stem.find_first_not_of("0123456789") != std::string::npos) return {0, ""};
    const std::string extension = name.substr(dot);
    if (extension == ".ldb" || extension == ".sst") return {numberAfter(name, 0), "table"};
    if (extension == ".log") return {numberAfter(name, 0), "log"};
    return {0, ""};
}

}  // namespace

Outcome<std::vector<fs::path>> unreferencedDatabaseFiles(const fs::path& dbFolder) {
    const Outcome<fs::path> current = detail::currentManifest(dbFolder);
    if (!current.ok) return current.error;
    const std::string manifest = current.value.filename().string();
    TextSink dump;
    const leveldb::Status dumped = leveldb::DumpFile(leveldb::Env::Default(), current.value.string(), &dump);
    if (!dumped.ok()) return dumped.ToString();
    // A record the dump could not decode may hold files; then nothing is judged.
    for (std::size_t at = dump.text.find("--- offset "); at != std::string::npos;
         at = dump.text.find("--- offset ", at + 1)) {
        const std::size_t body = dump.text.find("; ", at);
        if (body == std::string::npos || dump.text.compare(body + 2, 11, "VersionEdit") != 0) {
            return "undecodable manifest record in " + manifest;
        }
    }

    std::set<std::uint64_t> tables;
    const std::vector<std::uint64_t> added = numbersAfter(dump.text, "AddFile: ", 1);
    tables.insert(added.begin(), added.end());
    for (const std::uint64_t removed : numbersAfter(dump.text, "RemoveFile: ", 1)) tables.erase(removed);
    // The latest edit's numbers hold: logs from LogNumber on, and PrevLogNumber's.
    std::uint64_t lowestLog = 0;
    for (const std::uint64_t log : numbersAfter(dump.text, "LogNumber: ", 0)) lowestLog = log;
    std::uint64_t previousLog = 0;
    for (const std::uint64_t log : numbersAfter(dump.text, "PrevLogNumber: ", 0)) previousLog = log;
    const std::uint64_t manifestNumber = numberedFile(manifest).first;

    std::vector<fs::path> unreferenced;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dbFolder, error)) {
        const auto [number, kind] = numberedFile(entry.path().filename().string());
        const bool kept = kind.empty() || (kind == "table" && tables.contains(number)) ||
                          (kind == "log" && (number >= lowestLog || number == previousLog)) || (kind == "manifest" && number == manifestNumber);
        if (!kept) unreferenced.push_back(entry.path());
    }
    if (error) return "listing " + dbFolder.string() + ": " + error.message();
    return unreferenced;
}

}  // namespace Delvane
