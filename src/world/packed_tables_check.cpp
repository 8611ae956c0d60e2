/*
 * Checks a packed archive against the world's database on disk. The world folder's current version
 * tells which files and table sizes to expect, the archive's entry list tells what is there, and
 * the database's entry prefix joins the two. The first missing file or differing size ends the
 * check with an error; names and sizes are compared, not contents.
 */
#include "world/packed_tables_check.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "world/zip_reader.hpp"
#include "world_storage/database_files.hpp"

namespace korvel {

namespace {

// Ends each failure message here, telling the user that the original .mcworld was not replaced.
constexpr const char* kKept = "，未替换原 .mcworld";
constexpr const char* kDatabaseFolder = "db/";

using EntrySizes = std::map<std::string, std::uint32_t>;

// The entry name prefix of the world's database: "db/", or "<world>/db/" for a world in a sub-folder.
std::string database_entry_prefix(const std::filesystem::path& packed_folder,
                                  const std::filesystem::path& world_folder) {
    // For packed folder /p and world /p/w the relative path is "w", giving "w/db/"; for the same
    // folder it is ".", which is skipped, leaving "db/".
    std::string prefix;
    for (const std::filesystem::path& part : world_folder.lexically_relative(packed_folder)) {
        if (part.empty() || part == ".") continue;
        const std::u8string text = part.u8string();
        prefix.append(text.begin(), text.end()).push_back('/');
    }
    return prefix + kDatabaseFolder;
}

// The entry of the table in the archive, under either of its names; end when there is none.
EntrySizes::const_iterator table_entry(const EntrySizes& entries, const std::string& database, std::uint64_t number) {
    for (const std::string& name : Delvane::tableFileNames(number)) {
        const auto found = entries.find(database + name);
        if (found != entries.end()) return found;
    }
    return entries.end();
}

Result<void> check_named_file(const EntrySizes& entries, const std::string& database, const std::string& name) {
    if (entries.contains(database + name)) return make_ok();
    return make_error("打包的 .mcworld 缺少数据库文件 " + database + name + kKept);
}

}  // namespace

Result<void> check_packed_tables(const std::filesystem::path& packed_folder, const std::filesystem::path& world_folder,
                                 const std::filesystem::path& archive) {
    const auto version = Delvane::currentDatabaseVersion(world_folder / "db");
    if (!version.ok) return make_error("无法读取世界数据库的清单: " + version.error + kKept);
    const Result<EntrySizes> entries = list_zip_entry_sizes(archive);
    if (!entries.ok) return make_error("无法读取打包的 .mcworld: " + entries.error + kKept);
    const std::string database = database_entry_prefix(packed_folder, world_folder);
    // The manifest's name comes from the version read above, so other manifests in the archive
    // don't count.
    for (const std::string& name : {std::string("CURRENT"), version.value.manifest.filename().string()}) {
        if (Result<void> found = check_named_file(entries.value, database, name); !found.ok) return found;
    }
    for (const Delvane::DatabaseTable& table : version.value.tables) {
        const auto entry = table_entry(entries.value, database, table.number);
        // A missing table has no entry to name, so the message uses the first of its possible
        // names.
        const std::string name = database + Delvane::tableFileNames(table.number).front();
        if (entry == entries.value.end()) return make_error("打包的 .mcworld 缺少数据库表 " + name + kKept);
        // A table cut short still has its entry, so only the size tells it apart.
        if (entry->second != table.bytes) {
            return make_error("打包的 .mcworld 中数据库表 " + entry->first + " 为 " + std::to_string(entry->second) +
                              " 字节，清单记录 " + std::to_string(table.bytes) + " 字节" + kKept);
        }
    }
    return make_ok();
}

}  // namespace korvel
