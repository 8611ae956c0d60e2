// A whole database opened through leveldb::DB whose table holds raw DEFLATE
// blocks. LevelDB's own block reader refuses that compression id ("bad block
// type"), so reading the database back shows that the process reads every
// table block through ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/options.h>

#include "support/test_support.hpp"
#include "support/table_file.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace {

using korvel::testkit::TempDir;

constexpr std::size_t kFooterBytes = leveldb::Footer::kEncodedLength;

std::map<std::string, std::string> databaseEntries() {
    std::map<std::string, std::string> entries;
    for (int i = 0; i < 60; ++i) entries["key" + std::to_string(1000 + i)] = std::string(300, static_cast<char>('a' + i % 26));
    return entries;
}

std::unique_ptr<leveldb::DB> openDatabase(const std::filesystem::path& folder) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, folder.string(), &opened);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return std::unique_ptr<leveldb::DB>(opened);
}

std::vector<std::filesystem::path> tablePaths(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> tables;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".ldb") tables.push_back(entry.path());
    }
    return tables;
}

// The same entries with raw DEFLATE data and index blocks, padded before the
// footer to the original's length, which the database's manifest records.
std::string rewrittenWithRawDeflate(const std::string& original) {
    const auto read = worlddb_test::readTable(original, true, false);
    EXPECT_TRUE(read.status.ok()) << read.status.ToString();
    std::string forged = worlddb_test::forgeTable(read.entries, {Delvane::blockformat::kRawDeflateBlock, 8,
                                                                 Delvane::blockformat::kRawDeflateBlock});
    EXPECT_LT(forged.size(), original.size());
    forged.insert(forged.size() - kFooterBytes, original.size() - forged.size(), '\0');
    return forged;
}

TEST(RawDeflateDatabase, TableOfRawDeflateBlocksReadsThroughTheDatabase) {
    TempDir folder;
    const auto entries = databaseEntries();
    {
        const auto database = openDatabase(folder.path());
        ASSERT_TRUE(database);
        for (const auto& [key, value] : entries) ASSERT_TRUE(database->Put({}, key, value).ok());
        database->CompactRange(nullptr, nullptr);
    }
    const auto tables = tablePaths(folder.path());
    ASSERT_EQ(tables.size(), 1u);
    const std::string original = korvel::testkit::read_file_text(tables[0]);
    const std::string rewritten = rewrittenWithRawDeflate(original);
    ASSERT_EQ(rewritten.size(), original.size());
    const auto blocks = worlddb_test::scanTableBlocks(rewritten);
    // The first block is the empty metaindex, stored as it is.
    for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].id, Delvane::blockformat::kRawDeflateBlock);
    korvel::testkit::write_file_text(tables[0], rewritten);

    const auto database = openDatabase(folder.path());
    ASSERT_TRUE(database);
    leveldb::ReadOptions verified;
    verified.verify_checksums = true;
    for (const auto& [key, value] : entries) {
        std::string found;
        const leveldb::Status status = database->Get(verified, key, &found);
        ASSERT_TRUE(status.ok()) << key << ": " << status.ToString();
        EXPECT_EQ(found, value) << key;
    }
}

}  // namespace
