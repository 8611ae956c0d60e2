/*
 * Drives the exported C functions as an outside caller would: which arguments they refuse, which
 * text they leave as the last error, what they report as progress and what they leave on disk. A
 * typical test makes a context, calls an export that has to fail, and compares the return value
 * and kr_last_error. The reader tests open no file: make_reader puts a FakeStructure straight into
 * a kr_reader, so its answers and exceptions meet kr_reader_info directly. The last error lives in
 * the context, so the order of calls matters wherever a text has to survive or be cleared.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "api/context.hpp"
#include "api/format_catalogue.hpp"
#include "boundary/fake_structure.hpp"
#include "boundary/progress_records.hpp"
#include "korvel_shared.h"
#include "support/test_support.hpp"

// C linkage keeps the name unmangled, so the definition can be compiled as C. The caller below
// takes 0 as success.
extern "C" int call_every_export_from_c(const char* missing_file, const char* assets);

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::record_progress;
using testkit::Report;
using testkit::TempDir;

// Lets unique_ptr give the context back through the export instead of calling delete on it.
struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};
using ContextHandle = std::unique_ptr<kr_context, ContextDeleter>;

ContextHandle make_context() {
    return ContextHandle(kr_context_create(testkit::air_only_assets_dir().c_str()));
}

// A path whose every query fails with "file name too long", not "not found".
std::string overlong_path() { return "/tmp/" + std::string(300, 'n') + "/x.schem"; }

TEST(CBoundary, HeaderWorksFromC) {
    TempDir dir;
    EXPECT_EQ(call_every_export_from_c((dir / "missing.schem").c_str(), testkit::air_only_assets_dir().c_str()), 0);
}

// The record crosses the boundary as raw bytes, so its size and offsets are part of the contract.
// For instance, non_air_blocks starts at 32 in a record of 40 bytes, which leaves it the last 8. A
// field added, moved or resized shifts these numbers and breaks callers built against the older
// header.
TEST(CBoundary, StructureInfoLayout) {
    EXPECT_EQ(sizeof(kr_structure_info), 40u);
    EXPECT_EQ(offsetof(kr_structure_info, size_y), 8u);
    EXPECT_EQ(offsetof(kr_structure_info, size_z), 12u);
    EXPECT_EQ(offsetof(kr_structure_info, offset_y), 20u);
    EXPECT_EQ(offsetof(kr_structure_info, non_air_blocks), 32u);
}

TEST(CBoundary, NullArgumentsLeaveTheLastErrorAlone) {
    ContextHandle ctx = make_context();
    kr_context* c = ctx.get();
    // A marker written straight into the context: an export that cleared or set the text before
    // its null check would change it.
    c->last_error = "earlier";
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_open(c, nullptr, 0), nullptr);
    EXPECT_EQ(kr_reader_open(nullptr, "x", 0), nullptr);
    EXPECT_EQ(kr_reader_open_ex(c, nullptr, 0, 0), nullptr);
    EXPECT_EQ(kr_reader_open_ex(nullptr, "x", 0, 0), nullptr);
    EXPECT_EQ(kr_reader_info(nullptr, &info), 0);
    EXPECT_EQ(kr_convert(c, nullptr, "BDX", "o", 0), 0);
    EXPECT_EQ(kr_convert(c, "i", nullptr, "o", 0), 0);
    EXPECT_EQ(kr_convert(c, "i", "BDX", nullptr, 0), 0);
    EXPECT_EQ(kr_convert(nullptr, "i", "BDX", "o", 0), 0);
    EXPECT_EQ(kr_to_world(c, nullptr, "w", 0, 0, 0), 0);
    EXPECT_EQ(kr_to_world(c, "i", nullptr, 0, 0, 0), 0);
    EXPECT_EQ(kr_to_world_ex3(nullptr, "i", "w", 0, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(c->last_error, "earlier");
    // Without a context there is no place to keep a text, so a fixed one is expected.
    EXPECT_STREQ(kr_last_error(nullptr), "invalid context");
    EXPECT_STREQ(kr_reader_format(nullptr), "");
    // Nothing to compare here: the two calls pass by returning at all.
    kr_reader_close(nullptr);
    kr_context_destroy(nullptr);
}

// An empty path would stand for the current folder, which a placement once
// turned into a world: every path argument is refused, naming which one.
TEST(CBoundary, EmptyPathArgumentsAreRefusedNamingTheArgument) {
    ContextHandle ctx = make_context();
    kr_context* c = ctx.get();
    TempDir dir;
    const std::string input = (dir / "missing.schem").string();
    const std::string output = (dir / "out.mcworld").string();
    struct Case {
        const char* name;
        // Hides the two ways of failing, a null reader or a 0, so that one loop can check them
        // all.
        std::function<bool()> refused;
        const char* message;
    };
    const Case cases[] = {
        {"reader", [&] { return kr_reader_open(c, "", 0) == nullptr; }, "源文件路径为空"},
        {"convert source", [&] { return kr_convert(c, "", "MCWorld", output.c_str(), 0) == 0; }, "源文件路径为空"},
        {"convert output", [&] { return kr_convert_ex3(c, input.c_str(), "MCWorld", "", 0, 0, 0, 0, 0, 0, 1) == 0; },
         "输出路径为空"},
        {"world source", [&] { return kr_to_world(c, "", output.c_str(), 0, 0, 0) == 0; }, "源文件路径为空"},
        {"world", [&] { return kr_to_world_ex3(c, input.c_str(), "", 0, 0, 0, 0, 0, 0, 1) == 0; }, "世界路径为空"},
    };
    // Counts the entries of the current folder, since that is where an empty path would leave
    // something. Walking a directory_iterator uses it up, so the count after the calls starts from
    // a new one.
    const auto entries_before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
    for (const Case& call : cases) {
        EXPECT_TRUE(call.refused()) << call.name;
        EXPECT_STREQ(kr_last_error(c), call.message) << call.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), entries_before);
    EXPECT_FALSE(fs::exists(output));
}

// The input does not exist either, so looking up the target name after opening would give the
// missing-file text instead. The single report is the same one that
// FailedOpenReportsOnlyTheStartOfOpening sees.
TEST(CBoundary, UnknownTargetNameIsRejectedBeforeTheSourceIsOpened) {
    ContextHandle ctx = make_context();
    std::vector<Report> reports;
    EXPECT_EQ(kr_convert_with_progress(ctx.get(), "/no/such/input", "schem", "out", 0, record_progress, &reports), 0);
    EXPECT_STREQ(kr_last_error(ctx.get()), "unknown target format: schem");
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0, 1}}));
}

// A file written under a name its format is not found by could not be read
// back: such names are refused before the source opens, naming the extension.
TEST(CBoundary, OutputNamesTheTargetIsNotFoundByAreRefused) {
    struct Case {
        const char* target;
        const char* output;
        const char* refusal;  // null: the name is accepted
    };
    ContextHandle ctx = make_context();
    TempDir dir;
    // Missing on purpose. An accepted name gets as far as opening the source and fails there, so
    // the two error texts tell a refused name from an accepted one without converting anything.
    // For example "out.FHBUILD" ends in the missing-file text, which shows that the extension is
    // compared without regard to case.
    const std::string input = (dir / "missing.mcfunction").string();
    for (const Case c : {Case{"FuHongV5", "out.fhb", "use the extension .fhbuild"},
                         Case{"FuHongV5", "out.FHBUILD", nullptr}, Case{"SchemV2", "out.schematic", "use the extension .schem"},
                         Case{"MCFunction", "out.mcf", "use the extension .mcfunction or .txt"},
                         Case{"BDX", "out.anything", nullptr}, Case{"IBImport", "out", nullptr},
                         Case{"MCStructure", "out.nbt", nullptr}, Case{"MCStructure", "out.txt", "use the extension .mcstructure"},
                         Case{"AxiomBP", "out.nbt", "use the extension .bp"}}) {
        SCOPED_TRACE(std::string(c.target) + " " + c.output);
        const fs::path output = dir / c.output;
        EXPECT_EQ(kr_convert(ctx.get(), input.c_str(), c.target, output.c_str(), 0), 0);
        const std::string error = kr_last_error(ctx.get());
        if (c.refusal != nullptr) {
            // The message carries the catalogue's own name for the format, so the expected text is
            // built by looking the target up the same way.
            EXPECT_EQ(error, "output " + output.string() + " would not be recognised as " +
                                 format_name_for_id(format_id_by_name(c.target)) + " by its name: " + c.refusal);
        } else {
            // rfind with position 0 can only match at the start, so this asks whether the text
            // begins with the prefix.
            EXPECT_EQ(error.rfind("文件不存在: ", 0), 0u) << error;
        }
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(CBoundary, TargetNamesIgnoreAsciiCase) {
    TempDir dir;
    ContextHandle ctx = make_context();
    const std::string input = (dir / "missing.schem").string();
    // Reaching the missing-file text means that the name was found; a failed lookup would give
    // "unknown target format" as above.
    for (const char* target : {"SCHEMV2", "schemv2", "SchemV2"}) {
        EXPECT_EQ(kr_convert(ctx.get(), input.c_str(), target, (dir / "out.schem").c_str(), 0), 0);
        EXPECT_EQ(std::string(kr_last_error(ctx.get())), "文件不存在: " + input) << target;
    }
}

TEST(CBoundary, FailedOpenReportsOnlyTheStartOfOpening) {
    TempDir dir;
    ContextHandle ctx = make_context();
    std::vector<Report> reports;
    const std::string input = (dir / "missing.bdx").string();
    EXPECT_EQ(kr_to_world_with_progress(ctx.get(), input.c_str(), "w", 0, 0, 0, record_progress, &reports), 0);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0, 1}}));
    EXPECT_EQ(std::string(kr_last_error(ctx.get())), "文件不存在: " + input);
}

TEST(CBoundary, FormatsWithoutReaderFailAtOpen) {
    TempDir dir;
    ContextHandle ctx = make_context();
    testkit::write_file_text(dir / "a.sibi", "");
    testkit::write_file_text(dir / "h.bin", "H4xx");
    for (const char* name : {"a.sibi", "h.bin"}) {
        EXPECT_EQ(kr_reader_open(ctx.get(), (dir / name).c_str(), 0), nullptr);
        EXPECT_STREQ(kr_last_error(ctx.get()), "已识别为 SIBI，该格式的 C++ reader 尚未迁移");
    }
}

TEST(CBoundary, StandardExceptionTextBecomesTheLastError) {
    ContextHandle ctx = make_context();
    EXPECT_EQ(kr_reader_open(ctx.get(), overlong_path().c_str(), 0), nullptr);
    const std::string error = kr_last_error(ctx.get());
    // Only a part is compared, because the rest of the wording comes from the standard library.
    EXPECT_NE(error.find("name too long"), std::string::npos) << error;
}

// Builds a reader by hand, without opening a file. The name is copied before the move, because
// afterwards the local pointer is null. The reader keeps a plain pointer to the context, so tests
// declare the context first and it is destroyed last.
kr_reader make_reader(kr_context* ctx, std::unique_ptr<testing::FakeStructure> structure) {
    kr_reader reader;
    reader.context = ctx;
    reader.format_name = std::string(structure->name());
    reader.structure = std::move(structure);
    return reader;
}

TEST(CBoundary, ReaderInfoFillsTheRecordAndClearsTheLastError) {
    ContextHandle ctx = make_context();
    ctx->last_error = "earlier failure";
    kr_reader reader = make_reader(ctx.get(), std::make_unique<testing::FakeStructure>());
    kr_structure_info info;
    // Fills the record with a value no field is expected to hold, so that a field left unwritten,
    // reserved ones included, shows up below.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(kr_reader_info(&reader, &info), 1);
    EXPECT_EQ(info.format_id, 2);
    // The OR is 0 only if each of the three is 0.
    EXPECT_EQ(info.reserved0[0] | info.reserved0[1] | info.reserved0[2], 0);
    EXPECT_EQ(info.reserved1, 0u);
    // These numbers are the defaults of FakeStructure.
    EXPECT_EQ(std::make_tuple(info.size_x, info.size_y, info.size_z), std::make_tuple(33, 4, 17));
    EXPECT_EQ(std::make_tuple(info.offset_x, info.offset_y, info.offset_z), std::make_tuple(1, -2, 3));
    EXPECT_EQ(info.non_air_blocks, 42u);
    EXPECT_STREQ(kr_last_error(ctx.get()), "");
    EXPECT_STREQ(kr_reader_format(&reader), "SchemV1");
}

// Id, size and offset are available although the count fails, so an export that filled the record
// as the answers came in would be caught here. Nothing may be written until the count has
// succeeded.
TEST(CBoundary, FailedCountLeavesTheRecordUntouched) {
    ContextHandle ctx = make_context();
    auto structure = std::make_unique<testing::FakeStructure>();
    structure->count = [] { return make_failure<std::size_t>("count failed: at offset 7"); };
    kr_reader reader = make_reader(ctx.get(), std::move(structure));
    kr_structure_info info;
    std::memset(&info, 0x5C, sizeof info);
    EXPECT_EQ(kr_reader_info(&reader, &info), 0);
    EXPECT_STREQ(kr_last_error(ctx.get()), "count failed: at offset 7");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    // Goes byte by byte rather than field by field, which covers any padding as well. ASSERT stops
    // at the first difference instead of reporting up to 40 of them.
    for (std::size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0x5C) << "byte " << i;
}

TEST(CBoundary, ExceptionsAtTheBoundaryBecomeMessages) {
    ContextHandle ctx = make_context();
    auto throws_standard = std::make_unique<testing::FakeStructure>();
    // The return type has to be spelled out: a body that only throws would be deduced as void,
    // which does not convert to the Result the field wants.
    throws_standard->count = []() -> Result<std::size_t> { throw std::runtime_error("boom"); };
    kr_reader standard = make_reader(ctx.get(), std::move(throws_standard));
    auto throws_other = std::make_unique<testing::FakeStructure>();
    // An int is not a std::exception, so only a catch-all handler can stop it, and there is no
    // text to pass on. That is why a fixed message is expected.
    throws_other->count = []() -> Result<std::size_t> { throw 7; };
    kr_reader other = make_reader(ctx.get(), std::move(throws_other));
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_info(&standard, &info), 0);
    EXPECT_STREQ(kr_last_error(ctx.get()), "boom");
    EXPECT_EQ(kr_reader_info(&other, &info), 0);
    EXPECT_STREQ(kr_last_error(ctx.get()), "unknown Korvel error");
    // A success afterwards clears the text again.
    kr_reader fine = make_reader(ctx.get(), std::make_unique<testing::FakeStructure>());
    EXPECT_EQ(kr_reader_info(&fine, &info), 1);
    EXPECT_STREQ(kr_last_error(ctx.get()), "");
}

TEST(CBoundary, ReaderWithoutContextStillAnswers) {
    kr_reader reader = make_reader(nullptr, std::make_unique<testing::FakeStructure>());
    // Taken away only now, because make_reader needs a structure to read the name from. With
    // neither context nor structure the call has nothing to ask and nowhere to put a text, and
    // still has to return 0.
    reader.structure.reset();
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_info(&reader, &info), 0) << "a reader without a structure";
}

// A path that already ends in "assets" is kept, with trailing slashes dropped; otherwise "assets"
// is appended. So "data/assets//" and "data/" both give data/assets, and null starts from the
// current folder.
TEST(Contexts, AssetsFolderForms) {
    EXPECT_EQ(resolve_assets_dir("data"), fs::path("data/assets"));
    EXPECT_EQ(resolve_assets_dir("data/assets"), fs::path("data/assets"));
    EXPECT_EQ(resolve_assets_dir("data/assets/"), fs::path("data/assets"));
    EXPECT_EQ(resolve_assets_dir("data/assets//"), fs::path("data/assets"));
    EXPECT_EQ(resolve_assets_dir("data/"), fs::path("data/assets"));
    EXPECT_EQ(resolve_assets_dir("/"), fs::path("/assets"));
    EXPECT_EQ(resolve_assets_dir(nullptr), fs::current_path() / "assets");
    // The slash ends the hex escape here; a hex digit straight after \xff would be read as part of
    // it.
    EXPECT_EQ(resolve_assets_dir("bad\xff"), fs::path("bad\xff/assets")) << "invalid UTF-8 is used as it is";
}

// Without mapping data no block can be named: the context says so, and every
// call that reads or writes blocks fails with that text and writes nothing.
TEST(Contexts, MissingAssetsAreReportedAndRefuseEveryBlockCall) {
    TempDir dir;
    const fs::path before = fs::current_path();
    // A null folder means the current one, so the test moves into an empty folder while that
    // context is made. It moves back at once, so that later tests see their usual folder and the
    // temporary one is not in use when it is removed.
    fs::current_path(dir.path());
    ContextHandle from_cwd(kr_context_create(nullptr));
    fs::current_path(before);
    ASSERT_NE(from_cwd, nullptr);
    ContextHandle named(kr_context_create((dir / "data").c_str()));
    ASSERT_NE(named, nullptr);
    // The input exists, so a failure below cannot be put down to a missing source.
    testkit::write_file_text(dir / "in.mcfunction", "setblock 0 0 0 stone\n");
    for (kr_context* ctx : {from_cwd.get(), named.get()}) {
        // Copied into a string, because the calls that follow may replace the text behind the
        // returned pointer. It then serves as the reference for each of them.
        const std::string reason = kr_last_error(ctx);
        EXPECT_NE(reason.find("has no block_mappings_v1.json"), std::string::npos) << reason;
        const std::string in = (dir / "in.mcfunction").string();
        EXPECT_EQ(kr_reader_open(ctx, in.c_str(), 0), nullptr);
        EXPECT_EQ(kr_last_error(ctx), reason);
        EXPECT_EQ(kr_convert(ctx, in.c_str(), "SchemV2", (dir / "out.schem").c_str(), 0), 0);
        EXPECT_EQ(kr_last_error(ctx), reason);
        EXPECT_EQ(kr_to_world(ctx, in.c_str(), (dir / "world").c_str(), 0, 0, 0), 0);
        EXPECT_EQ(kr_last_error(ctx), reason);
    }
    EXPECT_FALSE(fs::exists(dir / "out.schem"));
    EXPECT_FALSE(fs::exists(dir / "world"));
}

// A null result would leave no way to ask for the reason, since kr_last_error(nullptr) only says
// "invalid context". So the context is returned even when the query fails.
TEST(Contexts, AssetsQueryFailureIsTheLastErrorOfAReturnedContext) {
    ContextHandle ctx(kr_context_create(overlong_path().c_str()));
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(std::string(kr_last_error(ctx.get())).find("name too long"), std::string::npos);
}

}  // namespace
}  // namespace korvel
