// Table files read at offsets: a database whose tables keep their descriptor,
// one whose tables open their file for each read, and one between, all read
// back what was written; the descriptors kept are bounded by the allowance and
// handed back when the database closes; a cut table is an error; reads refused
// on one thread fail there alone.
#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "support/test_support.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/table_file_env.hpp"

namespace {

using Delvane::detail::NativeBedrockWorld;
using Delvane::detail::TableReadingEnv;
using Delvane::detail::TableReadsRefused;
using korvel::testkit::TempDir;

constexpr int kEntries = 600;
constexpr std::size_t kSmallWriteBuffer = 64 * 1024;

std::string keyOf(int i) { return "key" + std::to_string(100000 + i); }
std::string valueOf(int i) { return std::string(700 + i % 300, static_cast<char>('a' + i % 26)); }

// Descriptors of this process open on table files of `folder`.
std::size_t tableDescriptorsOpen(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.parent_path() == std::filesystem::canonical(folder) && target.extension() == ".ldb") ++count;
    }
    return count;
}

std::size_t tableFiles(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.path().extension() == ".ldb";
    return count;
}

class TableReadingEnvTest : public ::testing::Test {
protected:
    std::unique_ptr<leveldb::DB> open(leveldb::Env* env) {
        leveldb::Options options = NativeBedrockWorld::databaseOptions();
        options.write_buffer_size = kSmallWriteBuffer;
        options.env = env;
        leveldb::DB* db = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, folder.path().string(), &db);
        EXPECT_TRUE(status.ok()) << status.ToString();
        return std::unique_ptr<leveldb::DB>(db);
    }

    // Entries spread over several tables, none left in the log.
    void writeTables() {
        TableReadingEnv env(leveldb::Env::Default(), 0);
        const auto db = open(&env);
        ASSERT_TRUE(db);
        for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(db->Put({}, keyOf(i), valueOf(i)).ok());
        db->CompactRange(nullptr, nullptr);
    }

    TempDir folder;
};

TEST_F(TableReadingEnvTest, EveryAllowanceReadsBackWhatWasWritten) {
    writeTables();
    const std::size_t tables = tableFiles(folder.path());
    ASSERT_GE(tables, 3u);
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        SCOPED_TRACE(kept);
        TableReadingEnv env(leveldb::Env::Default(), kept);
        {
            const auto db = open(&env);
            ASSERT_TRUE(db);
            std::string value;
            for (int i = kEntries - 1; i >= 0; i -= 7) {
                ASSERT_TRUE(db->Get({}, keyOf(i), &value).ok()) << keyOf(i);
                EXPECT_EQ(value, valueOf(i));
            }
            std::map<std::string, std::string> scanned;
            const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator({}));
            for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
                scanned.emplace(cursor->key().ToString(), cursor->value().ToString());
            }
            ASSERT_TRUE(cursor->status().ok());
            ASSERT_EQ(scanned.size(), std::size_t{kEntries});
            for (int i = 0; i < kEntries; ++i) EXPECT_EQ(scanned.at(keyOf(i)), valueOf(i));
            EXPECT_EQ(tableDescriptorsOpen(folder.path()), std::min(kept, tables));
        }
        EXPECT_EQ(tableDescriptorsOpen(folder.path()), 0u);
    }
}

TEST_F(TableReadingEnvTest, ClosingHandsTheKeptDescriptorsBack) {
    writeTables();
    TableReadingEnv env(leveldb::Env::Default(), 1);
    for (int round = 0; round < 2; ++round) {
        const auto db = open(&env);
        ASSERT_TRUE(db);
        std::string value;
        ASSERT_TRUE(db->Get({}, keyOf(0), &value).ok());
        EXPECT_EQ(tableDescriptorsOpen(folder.path()), 1u) << "round " << round;
    }
}

// Cut anywhere, the footer is gone or the read comes back short.
TEST_F(TableReadingEnvTest, CutTableIsAnError) {
    for (const bool byOneByte : {true, false}) {
        SCOPED_TRACE(byOneByte ? "one byte short" : "half");
        writeTables();
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path().extension() != ".ldb") continue;
            const std::uintmax_t size = std::filesystem::file_size(entry.path());
            std::filesystem::resize_file(entry.path(), byOneByte ? size - 1 : size / 2);
        }
        for (const std::size_t kept : {std::size_t{0}, std::size_t{8}}) {
            TableReadingEnv env(leveldb::Env::Default(), kept);
            const auto db = open(&env);
            ASSERT_TRUE(db);
            std::string value;
            EXPECT_FALSE(db->Get({}, keyOf(0), &value).ok());
            const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator({}));
            cursor->SeekToFirst();
            EXPECT_FALSE(cursor->status().ok() && cursor->Valid());
        }
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
    }
}

// What a read-only database's compactions run under: the first read fails
// with the refusal, nothing of it is kept, and every other thread reads on.
TEST_F(TableReadingEnvTest, ReadsRefusedOnAThreadFailThereAlone) {
    writeTables();
    for (const std::size_t kept : {std::size_t{0}, std::size_t{8}}) {
        SCOPED_TRACE(kept);
        TableReadingEnv env(leveldb::Env::Default(), kept);
        const auto db = open(&env);
        ASSERT_TRUE(db);
        leveldb::Status refused;
        std::thread([&] {
            const TableReadsRefused refusal;
            std::string value;
            refused = db->Get({}, keyOf(0), &value);
        }).join();
        EXPECT_TRUE(refused.IsIOError()) << refused.ToString();
        EXPECT_NE(refused.ToString().find("not compacted"), std::string::npos) << refused.ToString();
        std::string value;
        ASSERT_TRUE(db->Get({}, keyOf(0), &value).ok());
        EXPECT_EQ(value, valueOf(0));
    }
}

}  // namespace
