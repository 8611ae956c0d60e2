// The look at a packed archive before it replaces the user's: a database
// written by LevelDB in several tables, packed whole, passes; packed with a
// table, the manifest or CURRENT missing, or a table cut short, it is
// refused with the file it names. Archives are made by the zip tool, not by
// the library's packer.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "support/test_support.hpp"
#include "world/packed_tables_check.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSmallWriteBuffer = 64 * 1024;
// LevelDB makes no table file smaller than 1 MiB when it compacts.
constexpr std::size_t kSmallestTableBytes = 1024 * 1024;
constexpr int kRecords = 3000;

// A closed database of several small tables, every one of them live: a
// full compaction leaves no compaction for the close to cut short, whose
// output no version would name.
void write_database(const fs::path& world) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    options.write_buffer_size = kSmallWriteBuffer;
    options.max_file_size = kSmallestTableBytes;
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, (world / "db").string(), &opened).ok());
    const std::unique_ptr<leveldb::DB> db(opened);
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(db->Put(leveldb::WriteOptions(), "key-" + std::to_string(i), std::string(1024, 'v')).ok());
    }
    db->CompactRange(nullptr, nullptr);
}

// The database's files of one kind, by name.
std::vector<fs::path> files_named(const fs::path& db, const std::string& prefix, const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(db)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(extension)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Packing {
    const char* name;
    // Changes the copy that is packed; the world itself stays.
    std::function<void(const fs::path& db)> damage;
    // What the refusal says; empty when the archive passes.
    const char* message;
};

void PrintTo(const Packing& c, std::ostream* os) { *os << c.name; }

const Packing kPackings[] = {
    {"whole", [](const fs::path&) {}, ""},
    {"tableMissing", [](const fs::path& db) { fs::remove(files_named(db, "", ".ldb").back()); },
     "打包的 .mcworld 缺少数据库表 db/"},
    {"tableCutShort",
     [](const fs::path& db) {
         const fs::path table = files_named(db, "", ".ldb").front();
         fs::resize_file(table, fs::file_size(table) - 1);
     },
     "字节，清单记录 "},
    {"tableUnderItsOlderName",
     [](const fs::path& db) {
         const fs::path table = files_named(db, "", ".ldb").front();
         fs::rename(table, fs::path(table).replace_extension(".sst"));
     },
     ""},
    {"manifestMissing", [](const fs::path& db) { fs::remove(files_named(db, "MANIFEST-", "").back()); },
     "打包的 .mcworld 缺少数据库文件 db/MANIFEST-"},
    {"currentMissing", [](const fs::path& db) { fs::remove(db / "CURRENT"); }, "缺少数据库文件 db/CURRENT"},
};

class PackedTablesCheck : public ::testing::TestWithParam<Packing> {};

// The expected text with the database's entry folder below `layout`.
std::string in_layout(std::string message, const std::string& layout) {
    if (const std::size_t at = message.find("db/"); at != std::string::npos) message.insert(at, layout);
    return message;
}

TEST_P(PackedTablesCheck, ArchiveLackingAFileTheDatabaseNeedsIsRefused) {
    const testkit::TempDir temp;
    const fs::path world = temp / "world";
    fs::create_directories(world / "db");
    write_database(world);
    ASSERT_GT(files_named(world / "db", "", ".ldb").size(), 2u);
    // The world at the archive's top, and in a sub-folder beside other files.
    for (const std::string layout : {"", "inner/world/"}) {
        SCOPED_TRACE(layout);
        const fs::path bundle = temp / ("bundle" + std::to_string(layout.size()));
        const fs::path packed = bundle / layout;
        fs::create_directories(packed.parent_path());
        fs::copy(world, packed, fs::copy_options::recursive);
        testkit::write_file_text(bundle / "readme.txt", "beside the world");
        GetParam().damage(packed / "db");
        const fs::path archive = temp / ("world" + std::to_string(layout.size()) + ".mcworld");
        ASSERT_EQ(testkit::run_command("cd '" + bundle.string() + "' && zip -q -r -X '" + archive.string() + "' ."), 0);

        const fs::path reference = temp / ("reference" + std::to_string(layout.size()));
        fs::create_directories((reference / layout).parent_path());
        fs::copy(world, reference / layout, fs::copy_options::recursive);
        const Result<void> checked = check_packed_tables(reference, reference / layout, archive);
        if (std::string(GetParam().message).empty()) {
            EXPECT_TRUE(checked.ok) << checked.error;
            continue;
        }
        ASSERT_FALSE(checked.ok);
        EXPECT_NE(checked.error.find(in_layout(GetParam().message, layout)), std::string::npos) << checked.error;
        EXPECT_TRUE(checked.error.ends_with("，未替换原 .mcworld")) << checked.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Packings, PackedTablesCheck, ::testing::ValuesIn(kPackings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel
