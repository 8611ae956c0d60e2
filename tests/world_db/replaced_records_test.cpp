// The former values a placement keeps: read back newest first, absent keys
// included, whether they stayed in memory or went to the private file, which
// is gone with the keeper; a record past the limit is refused and not kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "world_storage/replaced_records.hpp"

namespace {

namespace fs = std::filesystem;
using Delvane::detail::ReplacedRecords;

struct Record {
    std::string key;
    std::optional<std::string> former;
    bool operator==(const Record&) const = default;
};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<Record> newest_first(ReplacedRecords& records) {
    std::vector<Record> seen;
    const std::string error = records.visitNewestFirst(
        [&seen](std::string_view key, const std::optional<std::string_view>& former) -> std::string {
            seen.push_back({std::string(key), former ? std::optional<std::string>(*former) : std::nullopt});
            return {};
        });
    EXPECT_EQ(error, "");
    return seen;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(ReplacedRecords, ComeBackNewestFirstFromMemoryAndFile) {
    const korvel::testkit::TempDir temp;
    struct Case {
        const char* name;
        bool with_folder;
        std::size_t records;  // 4 KiB values: more than 256 reach the file
    };
    const Case cases[] = {{"memory only", false, 600}, {"memory", true, 3}, {"file and memory", true, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> kept;
        {
            ReplacedRecords records(c.with_folder ? temp.path() : fs::path(), 0, "limit");
            for (std::size_t i = 0; i < c.records; ++i) {
                Record record{"key" + std::to_string(i), std::nullopt};
                if (i % 3 != 0) record.former = std::string(4096, static_cast<char>('a' + i % 26));
                if (i == 7) record.former = std::string();
                ASSERT_EQ(records.keep(bytes_of(record.key), record.former), "");
                kept.insert(kept.begin(), record);
            }
            EXPECT_EQ(records.count(), c.records);
            EXPECT_EQ(newest_first(records), kept);
            EXPECT_EQ(files_in(temp.path()), c.with_folder && c.records > 256 ? 1u : 0u);
        }
        EXPECT_EQ(files_in(temp.path()), 0u);
    }
}

TEST(ReplacedRecords, ARecordPastTheLimitIsRefused) {
    ReplacedRecords records({}, 100, "temporary_file_limit_bytes");
    const std::string key = "k";
    EXPECT_EQ(records.keep(bytes_of(key), std::string(80, 'v')), "");
    EXPECT_EQ(records.keep(bytes_of(key), std::string(20, 'w')),
              "保留被覆盖的世界记录超出 temporary_file_limit_bytes (100 字节)");
    EXPECT_EQ(records.count(), 1u);
    EXPECT_EQ(newest_first(records), (std::vector<Record>{{"k", std::string(80, 'v')}}));
}

}  // namespace
