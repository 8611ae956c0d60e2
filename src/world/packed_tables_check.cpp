#include "world/packed_tables_check.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "world/zip_reader.hpp"
#include "world_storage/database_files.hpp"

namespace korvel {

namespace {

constexpr const char* kKept = "，未替换原 .mcworld";
constexpr const char* kDatabaseFolder = "db/";

using EntrySizes = std::map<std::string, std::uint32_t>;

// The entry of the table in the archive, under either of its names; end when there is none.
EntrySizes::const_iterator table_entry(const EntrySizes& entries, std::uint64_t number) {
    for (const std::string& name : Delvane::tableFileNames(number)) {
        const auto found = entries.find(kDatabaseFolder + name);
        if (found != entries.end()) return found;
    }
    return entries.end();
}

Result<void> check_named_file(const EntrySizes& entries, const std::string& name) {
    if (entries.contains(kDatabaseFolder + name)) return make_ok();
    return make_error("打包的 .mcworld 缺少数据库文件 " + std::string(kDatabaseFolder) + name + kKept);
}

}  // namespace

Result<void> check_packed_tables(const std::filesystem::path& world_folder, const std::filesystem::path& archive) {
    const auto version = Delvane::currentDatabaseVersion(world_folder / "db");
    if (!version.ok) return make_error("无法读取世界数据库的清单: " + version.error + kKept);
    const Result<EntrySizes> entries = list_zip_entry_sizes(archive);
    if (!entries.ok) return make_error("无法读取打包的 .mcworld: " + entries.error + kKept);
    for (const std::string& name : {std::string("CURRENT"), version.value.manifest.filename().string()}) {
        if (Result<void> found = check_named_file(entries.value, name); !found.ok) return found;
    }
    for (const Delvane::DatabaseTable& table : version.value.tables) {
        const auto entry = table_entry(entries.value, table.number);
        const std::string name = kDatabaseFolder + Delvane::tableFileNames(table.number).front();
        if (entry == entries.value.end()) return make_error("打包的 .mcworld 缺少数据库表 " + name + kKept);
        if (entry->second != table.bytes) {
            return make_error("打包的 .mcworld 中数据库表 " + entry->first + " 为 " + std::to_string(entry->second) +
                              " 字节，清单记录 " + std::to_string(table.bytes) + " 字节" + kKept);
        }
    }
    return make_ok();
}

}  // namespace korvel
