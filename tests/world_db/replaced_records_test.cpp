// The keys a placement lists: read back newest first, whether they stayed in
// memory or went to the private file, which is gone with the list; a key
// past the limit is refused and not listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "world_storage/replaced_records.hpp"

namespace {

namespace fs = std::filesystem;
using Delvane::detail::ReplacedRecords;
using Delvane::detail::ValueFingerprint;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> newest_first(ReplacedRecords& records) {
    std::vector<std::string> seen;
    const std::string error = records.visitNewestFirst([&seen](std::string_view key, ValueFingerprint written) {
        // Every key below was written with its own bytes as the value.
        EXPECT_EQ(written, Delvane::detail::fingerprintOf(key));
        seen.emplace_back(key);
        return std::string();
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
        std::size_t records;  // mostly 4 KiB keys: 600 of them reach the file
    };
    const Case cases[] = {{"memory only", false, 600}, {"memory", true, 3}, {"file and memory", true, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> kept;
        {
            ReplacedRecords records(c.with_folder ? temp.path() : fs::path(), 0, "limit");
            for (std::size_t i = 0; i < c.records; ++i) {
                // Keys of any length, the empty one too.
                const std::string key = i == 7 ? std::string() : std::to_string(i) + std::string(i % 3 == 0 ? 9 : 4096, 'k');
                ASSERT_EQ(records.keep(bytes_of(key), Delvane::detail::fingerprintOf(key)), "");
                kept.insert(kept.begin(), key);
            }
            EXPECT_EQ(records.count(), c.records);
            EXPECT_EQ(newest_first(records), kept);
            EXPECT_EQ(files_in(temp.path()), c.with_folder && c.records > 256 ? 1u : 0u);
        }
        EXPECT_EQ(files_in(temp.path()), 0u);
    }
}

TEST(ReplacedRecords, AKeyPastTheLimitIsRefused) {
    ReplacedRecords records({}, 100, "temporary_file_limit_bytes");
    const std::string v(80, 'v');
    EXPECT_EQ(records.keep(bytes_of(v), Delvane::detail::fingerprintOf(v)), "");
    EXPECT_EQ(records.keep(bytes_of(std::string(20, 'w'))),
              "保留被覆盖的世界记录超出 temporary_file_limit_bytes (100 字节)");
    EXPECT_EQ(records.count(), 1u);
    EXPECT_EQ(newest_first(records), (std::vector<std::string>{std::string(80, 'v')}));
}

}  // namespace
