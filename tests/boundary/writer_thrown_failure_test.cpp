// A failure thrown while a writer runs comes back from the writer as a failed
// Result carrying the thrown text, for every writing family.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "api/writer_dispatch.hpp"
#include "blocks/runtime_registry.hpp"
#include "boundary/fake_structure.hpp"
#include "core/format_ids.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// The text is non-ASCII, so the substring check also covers multi-byte characters passing through
// a writer's error handling.
constexpr const char* kThrownText = "来源内部故障";

// A source every block question of which throws, as a buggy reader might.
struct ThrowingSource : korvel::testing::FakeStructure {
    // Assigning count replaces the callable FakeStructure holds, so no override is involved. The
    // return type is spelled out because a lambda whose body only throws would deduce void.
    ThrowingSource() {
        count = []() -> Result<std::size_t> { throw std::runtime_error(kThrownText); };
    }
    // Writers may read blocks through different queries, so these overrides throw the same text
    // and a row does not depend on which one its writer calls. Whatever is not replaced here keeps
    // FakeStructure's behaviour.
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos>) const override { throw std::runtime_error(kThrownText); }
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos>) const override {
        throw std::runtime_error(kThrownText);
    }
    Result<void> visit_chunks(std::span<const ChunkPos>, const ChunkVisitor&) const override {
        throw std::runtime_error(kThrownText);
    }
    Result<void> visit_chunk_palettes(std::span<const ChunkPos>, const ChunkPaletteVisitor&) const override {
        throw std::runtime_error(kThrownText);
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos>) const override {
        throw std::runtime_error(kThrownText);
    }
};

// One parameter row. The format text becomes the test's name suffix, so it must be unique and use
// only characters GoogleTest accepts in test names.
struct WriterCase {
    const char* format;
    StructureId target;
    const char* file_name;
};

class WriterThrownFailure : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterThrownFailure, BecomesAFailedResultWithTheThrownText) {
    const WriterCase& row = GetParam();
    testkit::TempDir dir;
    RuntimeRegistry registry;
    ThrowingSource source;
    const WriterFunction writer = writer_for_target(row.target);
    // A target without a writer ends the row here, before the call.
    ASSERT_TRUE(writer);
    // Starts as a success and is declared outside the macro, which runs its statement in a nested
    // scope, so the checks below fail unless the writer hands back a failed Result.
    Result<void> written = make_ok();
    ASSERT_NO_THROW(written = writer(source, registry, dir / row.file_name, ConversionOptions{}));
    EXPECT_FALSE(written.ok);
    EXPECT_THAT(written.error, ::testing::HasSubstr(kThrownText));
    // A failed write must leave nothing under the target name, not even a partial file.
    EXPECT_FALSE(fs::exists(dir / row.file_name));
}

// One row per writer; the families are schem, nbt_structures, bdx,
// mcfunction, command_streams and fuhong_gangban.
INSTANTIATE_TEST_SUITE_P(
    Writers, WriterThrownFailure,
    ::testing::Values(WriterCase{"Schematic", kSchematicId, "out.schematic"},
                      WriterCase{"SchemV1", kSchemV1Id, "v1.schem"}, WriterCase{"SchemV2", kSchemV2Id, "v2.schem"},
                      WriterCase{"Litematic", kLitematicId, "out.litematic"},
                      WriterCase{"AxiomBP", kAxiomBpId, "out.bp"},
                      WriterCase{"MCStructure", kMcStructureId, "out.mcstructure"},
                      WriterCase{"BDX", kBdxId, "out.bdx"}, WriterCase{"MCFunction", kMcFunctionId, "out.mcfunction"},
                      WriterCase{"IBImport", kIbImportId, "out.IBImport"},
                      WriterCase{"FuHongV4", kFuHongV4Id, "v4.json"}, WriterCase{"FuHongV5", kFuHongV5Id, "v5.fhv5"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.format); });

}  // namespace
