/*
 * Checks how a detected format id becomes an open structure and how a structure is handed to a
 * writer, with fakes in place of real format code. The ReaderFactory tests pass in structures
 * whose read succeeds or fails as told, then look at the order of attempts, the error that
 * survives and when failed structures die. The WriterDispatch tests mostly hand a RecordingWriter
 * to convert_structure_with and watch the source it receives and the callbacks. Both helpers give
 * out lambdas that capture this, so a helper must stay in place and outlive the call that uses it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/format_catalogue.hpp"
#include "api/reader_factory.hpp"
#include "api/writer_dispatch.hpp"
#include "boundary/fake_structure.hpp"
#include "formats/schem/schem_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using testing::FakeStructure;

// Builds fake Schem layouts whose reads answer from a table by id.
struct SchemLayouts {
    // An empty text makes that layout's read succeed; other text makes it fail with exactly that
    // error.
    std::string v1_error;
    std::string v2_error;
    // Ids in the order in which the structures were asked for.
    std::vector<StructureId> attempts;
    int destroyed = 0;

    // Each structure built points at the destroyed counter, so this object must also outlive any
    // structure that a test still holds.
    StructureBuilder builder() {
        return [this](StructureId id) -> StructureHandle {
            attempts.push_back(id);
            auto s = std::make_unique<FakeStructure>();
            s->format_id = id;
            // Id 2 is answered as V1 and any other id as V2.
            s->format_name = id == 2 ? "SchemV1" : "SchemV2";
            const std::string& error = id == 2 ? v1_error : v2_error;
            s->read_result = error.empty() ? make_ok() : make_error(error);
            s->destroyed = &destroyed;
            return s;
        };
    }
};

// V1 fails and V2 succeeds, so both ids are tried in that order. The count is 1 and not 2 because
// opened still owns the V2 structure.
TEST(ReaderFactory, SchemV2FileDetectedAsV1OpensAsV2) {
    SchemLayouts layouts{"v1: no Palette", ""};
    auto opened = read_schem_layouts("x.schem", 2, layouts.builder());
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value->id(), 3);
    EXPECT_EQ(opened.value->name(), "SchemV2");
    EXPECT_EQ(layouts.attempts, (std::vector<StructureId>{2, 3}));
    EXPECT_EQ(layouts.destroyed, 1) << "the failed V1 attempt is destroyed at once";
}

TEST(ReaderFactory, DetectedLayoutIsTriedFirst) {
    SchemLayouts layouts{"", ""};
    auto opened = read_schem_layouts("x.schem", 3, layouts.builder());
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.value->id(), 3);
    // A single attempt: once the detected layout reads, the other one is not built.
    EXPECT_EQ(layouts.attempts, (std::vector<StructureId>{3}));
}

// "First" goes by the order of the attempts and not by layout number. Id 3 was detected, so V2
// runs first and its text is the one kept.
TEST(ReaderFactory, BothLayoutsFailingKeepTheFirstError) {
    SchemLayouts layouts{"v1 broken", "v2 broken"};
    auto both = read_schem_layouts("x.schem", 3, layouts.builder());
    EXPECT_FALSE(both.ok);
    EXPECT_EQ(both.error, "SchemV1/V2 均解析失败；首个错误: v2 broken");
    EXPECT_EQ(layouts.destroyed, 2);
}

// When V1 only complains that it met the other layout, that says nothing about the real damage.
// With id 2 detected this complaint comes first and still has to give way to the V2 text; with id
// 3 the V2 text is first anyway.
TEST(ReaderFactory, OtherLayoutComplaintGivesWayToTheOwnFault) {
    for (const StructureId detected : {2, 3}) {
        SchemLayouts layouts{kSchemV1MeetsBlocksLayout, "v2 broken"};
        EXPECT_EQ(read_schem_layouts("x.schem", detected, layouts.builder()).error,
                  "SchemV1/V2 均解析失败；首个错误: v2 broken");
    }
}

TEST(ReaderFactory, IdsWithoutReaderFailWithTheirName) {
    RuntimeRegistry registry;
    const OpenOptions options;
    auto sibi = open_structure_as("a.sibi", 33, registry, options);
    EXPECT_EQ(sibi.error, "已识别为 SIBI，该格式的 C++ reader 尚未迁移");
    // Id 33 has a name in the catalogue, while 200 falls back to "Unknown" and is refused in the
    // same way.
    auto unknown = open_structure_as("a", 200, registry, options);
    EXPECT_EQ(unknown.error, "已识别为 Unknown，该格式的 C++ reader 尚未迁移");
}

TEST(ReaderFactory, FailedReadDestroysTheStructure) {
    int destroyed = 0;
    auto s = std::make_unique<FakeStructure>();
    s->read_result = make_error("bad header at offset 4");
    s->destroyed = &destroyed;
    auto opened = read_built_structure(std::move(s), "f");
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "bad header at offset 4");
    // Checked while opened is still alive, so the failed result cannot be holding on to the
    // structure.
    EXPECT_EQ(destroyed, 1);
}

// A writer that remembers what it was given.
struct RecordingWriter {
    const IStructure* seen = nullptr;  // only compared: a wrapper is gone after the call
    StructureId seen_id = 0;
    // Returned only after the chunks were pulled, so a failing writer has read from its source
    // too.
    Result<void> answer = make_ok();
    std::size_t chunks_pulled = 0;

    WriterFunction function() {
        return [this](const IStructure& source, RuntimeRegistry&, const std::filesystem::path&,
                      const ConversionOptions&) {
            seen = &source;
            seen_id = source.id();
            // Two columns, whatever the size of the source; the tick count below depends on this.
            const std::vector<ChunkPos> positions = {{0, 0}, {1, 0}};
            auto chunks = source.get_chunks(positions);
            chunks_pulled += chunks.value.size();
            return answer;
        };
    }
};

// Goes through convert_structure, which finds the writer itself. The tests after this one pass
// their own writer to convert_structure_with.
TEST(WriterDispatch, TargetWithoutWriterIsACapabilityError) {
    RuntimeRegistry registry;
    FakeStructure source;
    for (StructureId target : {6, 11, 33}) {
        auto result = convert_structure(source, target, "out", registry, ConversionOptions{});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "capability error: 目标格式 " + format_name_for_id(target) + " 没有已验证的 writer");
    }
}

TEST(WriterDispatch, WithoutCallbacksTheWriterReadsTheSourceItself) {
    RuntimeRegistry registry;
    FakeStructure source;
    RecordingWriter writer;
    ASSERT_TRUE(convert_structure_with(source, 7, writer.function(), "out", registry, ConversionOptions{}).ok);
    // The same address shows that no wrapper was put around the source.
    EXPECT_EQ(writer.seen, &source);
}

TEST(WriterDispatch, ProgressCallbacksWrapTheSourceAndAnnounceColumns) {
    RuntimeRegistry registry;
    FakeStructure source;  // 33 x 17 blocks: 3 x 2 chunk columns
    RecordingWriter writer;
    std::vector<std::uint64_t> totals;
    int ticks = 0;
    ConversionOptions options;
    options.callbacks.on_total = [&](std::uint64_t n) { totals.push_back(n); };
    options.callbacks.on_chunk = [&] { ++ticks; };
    ASSERT_TRUE(convert_structure_with(source, 7, writer.function(), "out", registry, options).ok);
    EXPECT_NE(writer.seen, &source);
    EXPECT_EQ(writer.seen_id, source.id());
    // Sides are rounded up to whole columns of 16: 33 gives 3 and 17 gives 2, so 6 are announced.
    EXPECT_EQ(totals, std::vector<std::uint64_t>{6});
    // Ticks follow the columns the writer really reads, 2 here, and not the 6 announced.
    EXPECT_EQ(ticks, 2);
}

TEST(WriterDispatch, ProfileOfASuccessAndOfAFailure) {
    RuntimeRegistry registry;
    FakeStructure source;
    std::vector<ConversionProfile> profiles;
    ConversionOptions options;
    options.callbacks.on_profile = [&](const ConversionProfile& p) { profiles.push_back(p); };

    RecordingWriter good;
    ASSERT_TRUE(convert_structure_with(source, 3, good.function(), "out", registry, options).ok);
    RecordingWriter bad;
    bad.answer = make_error("SchemV2 writer: disk full");
    auto failed = convert_structure_with(source, 3, bad.function(), "out", registry, options);
    EXPECT_EQ(failed.error, "SchemV2 writer: disk full") << "the writer's text passes through";

    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_TRUE(profiles[0].success);
    EXPECT_EQ(profiles[0].source_id, 2);
    EXPECT_EQ(profiles[0].target_id, 3);
    EXPECT_EQ(profiles[0].total_chunks, 6u);
    // The writer pulled only 2 columns, yet a success reports all 6 as completed. A failure
    // reports 0, although that writer pulled 2 as well.
    EXPECT_EQ(profiles[0].completed_chunks, 6u);
    // The fake's fixed count; the failed run below reports 0 instead.
    EXPECT_EQ(profiles[0].non_air_blocks, 42u);
    EXPECT_TRUE(profiles[0].failed_stage.empty());
    EXPECT_FALSE(profiles[1].success);
    EXPECT_EQ(profiles[1].completed_chunks, 0u);
    EXPECT_EQ(profiles[1].non_air_blocks, 0u);
    EXPECT_EQ(profiles[1].failed_stage, "encode/write");
    EXPECT_EQ(profiles[1].error_detail, "SchemV2 writer: disk full");
}

TEST(WriterDispatch, ThrowingProfileObserverIsIgnored) {
    RuntimeRegistry registry;
    FakeStructure source;
    RecordingWriter writer;
    ConversionOptions options;
    // The exception must neither reach the caller nor turn a finished conversion into a failure.
    options.callbacks.on_profile = [](const ConversionProfile&) { throw std::runtime_error("observer"); };
    EXPECT_TRUE(convert_structure_with(source, 3, writer.function(), "out", registry, options).ok);
}

TEST(WriterDispatch, EmptyStructureHasNoColumns) {
    RuntimeRegistry registry;
    FakeStructure source;
    // One side is zero and one negative, and neither may turn into a column count. The total is
    // still announced, once, as 0.
    source.extent = Size{0, 5, -3};
    RecordingWriter writer;
    std::vector<std::uint64_t> totals;
    ConversionOptions options;
    options.callbacks.on_total = [&](std::uint64_t n) { totals.push_back(n); };
    ASSERT_TRUE(convert_structure_with(source, 3, writer.function(), "out", registry, options).ok);
    EXPECT_EQ(totals, std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace korvel
