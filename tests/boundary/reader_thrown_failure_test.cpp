// A failure a reader's own parsing throws comes back from the read as a failed
// Result: the family's prefix, then the thrown text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/reader_factory.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "support/test_support.hpp"

using namespace korvel;

namespace {

struct ReaderCase {
    const char* format;
    StructureId id;
    std::string bytes;
    const char* prefix;
};

class ReaderThrownFailure : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderThrownFailure, BecomesAFailedResultWithTheThrownText) {
    const ReaderCase& row = GetParam();
    testkit::TempDir dir;
    const std::filesystem::path file = dir / "input";
    testkit::write_file_text(file, row.bytes);
    RuntimeRegistry registry;
    Result<StructureHandle> opened = make_failure<StructureHandle>("not run");
    ASSERT_NO_THROW(opened = open_structure_as(file, row.id, registry, OpenOptions{}));
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error.rfind(row.prefix, 0), 0u) << opened.error;
    EXPECT_GT(opened.error.size(), std::string(row.prefix).size()) << "no thrown text after the prefix";
}

// Input each family's parser throws on, one row per family that throws inside.
INSTANTIATE_TEST_SUITE_P(
    Families, ReaderThrownFailure,
    ::testing::Values(ReaderCase{"bdx", kBdxId, "BD@not brotli at all", "解析 BDX 失败: "},
                      ReaderCase{"command_streams", kIbImportId, "IBImport \xff\xff\xff\xff\xff\xff", "解析 IBImport 失败: "},
                      ReaderCase{"community", kQingXuV1Id, "{\"unclosed\": [", "parse QingXuV1 failed: "},
                      ReaderCase{"fuhong_gangban", kFuHongV1Id, "{\"unclosed\": [", "parse FuHongV1 failed: "},
                      ReaderCase{"nbt_structures", kBcfId, "not a BCF file", "parse BCF failed: "},
                      ReaderCase{"schem", kSchematicId, "not gzip", "解析 Schematic 失败: "}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.format); });

}  // namespace
