// The JSON readers of TimeBuilder, CovStructure and QingXu against hostile
// token lengths: runs of blanks read as short ones, what the parser holds
// stays within the token window (seen in the text it quotes back on an
// error), and an oversized number stops with the window's message. The
// string bound is the window's own, tested with it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "community/community_support.hpp"
#include "formats/common/json_token_window.hpp"
#include "formats/community/covstructure_reader.hpp"
#include "formats/community/qingxu_structure.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Sixteen times what the window lets through, small enough to stay quick.
constexpr std::size_t kLongRun = 16 * kMaxBlankRun;
// Room in a failure text for the reader's words around the quoted token.
constexpr std::size_t kMessageWords = 400;

std::string blanks(std::size_t count, char blank = ' ') { return std::string(count, blank); }

struct ReaderRows {
    const char* reader;
    std::function<std::unique_ptr<IStructure>(RuntimeRegistry&)> make;
    // The document with `gap` between its tokens and `value` after the last
    // gap (a block name, or for QingXu an ignored member); valid for
    // "\"minecraft:stone\"".
    std::function<std::string(const std::string& gap, const std::string& value)> document;
    std::string failed;  // the reader's failure prefix
};

std::string timebuilder_document(const std::string& gap, const std::string& value) {
    return gap + "{" + gap + R"("version":"TimeBuilder",)" + gap + R"("block":[)" + gap + R"({"pos":[[1,)" + gap +
           "2,3]," + gap + R"([4,5,6]],"name":)" + gap + value + "}" + gap + "]}" + gap;
}

std::string covstructure_document(const std::string& gap, const std::string& value) {
    return gap + "{" + gap + R"("size":[2,1,1],)" + gap + R"("structure":{"block_indices":[)" + gap + "0," + gap +
           R"(0]},"palette":[{"name":)" + gap + value + "}]}" + gap;
}

// Blanks inside the chunk payload would be string data; only the outer ones count.
std::string qingxu_document(const std::string& gap, const std::string& value) {
    const std::string chunk = nlohmann::json(R"({"totalPoints":1,"0":"{\"Name\":\"minecraft:stone\",\"X\":3,\"Y\":4,\"Z\":5}"})").dump();
    return gap + "{" + gap + R"("totalBlocks":1,)" + gap + R"("0":)" + chunk + "," + gap + R"("note":)" + gap + value +
           gap + "}" + gap;
}

std::vector<ReaderRows> readers() {
    return {
        {"TimeBuilder", [](RuntimeRegistry& r) { return std::make_unique<TimeBuilderStructure>(r); },
         timebuilder_document, "parse TimeBuilderV1 failed: "},
        {"CovStructure", [](RuntimeRegistry& r) { return std::make_unique<CovStructureReader>(r); },
         covstructure_document, "parse CovStructure failed: "},
        {"QingXu", [](RuntimeRegistry& r) { return std::make_unique<QingXuStructure>(r); }, qingxu_document,
         "parse QingXuV1 failed: "},
    };
}

class JsonWindowReaders : public ::testing::Test {
protected:
    Result<void> read(const ReaderRows& rows, const std::string& text, std::unique_ptr<IStructure>& structure) {
        const auto file = dir / "case.json";
        testkit::write_file_text(file, text);
        structure = rows.make(*registry);
        return structure->read(file);
    }

    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
};

TEST_F(JsonWindowReaders, LongBlankRunsReadAsTheCompactDocument) {
    const std::string stone = "\"minecraft:stone\"";
    for (const ReaderRows& rows : readers()) {
        SCOPED_TRACE(rows.reader);
        std::unique_ptr<IStructure> compact;
        ASSERT_TRUE(read(rows, rows.document("", stone), compact).ok);
        for (const char blank : {' ', '\n'}) {
            std::unique_ptr<IStructure> spaced;
            const Result<void> r = read(rows, rows.document(blanks(kLongRun, blank), stone), spaced);
            ASSERT_TRUE(r.ok) << r.error.substr(0, 200);
            EXPECT_EQ(spaced->size(), compact->size());
            EXPECT_EQ(spaced->count_non_air_blocks().value, compact->count_non_air_blocks().value);
            EXPECT_EQ(structure_blocks(*spaced, kAir), structure_blocks(*compact, kAir));
        }
        EXPECT_FALSE(structure_blocks(*compact, kAir).empty());
    }
}

TEST_F(JsonWindowReaders, ParserHoldsAtMostTheWindowOfABlankRun) {
    // The parser quotes back the text of its failing token with the blanks it
    // skipped before it: all it has gathered.
    for (const ReaderRows& rows : readers()) {
        SCOPED_TRACE(rows.reader);
        std::unique_ptr<IStructure> structure;
        const Result<void> r = read(rows, rows.document(blanks(kLongRun), "x"), structure);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(rows.failed, 0), 0u) << r.error.substr(0, 200);
        EXPECT_NE(r.error.find(blanks(kMaxBlankRun) + "x"), std::string::npos) << r.error.substr(0, 200);
        EXPECT_LT(r.error.size(), kMaxBlankRun + kMessageWords);
    }
}

TEST_F(JsonWindowReaders, OversizedNumberStopsAtItsBound) {
    const std::string long_number = "1" + std::string(kMaxJsonNumberBytes, '0');
    for (const ReaderRows& rows : readers()) {
        SCOPED_TRACE(rows.reader);
        const std::string text = rows.document("", long_number);
        std::unique_ptr<IStructure> structure;
        EXPECT_EQ(read(rows, text, structure).error, rows.failed + "JSON number at byte " +
                                                         std::to_string(text.find(long_number)) + " exceeds 4096 bytes");
    }
}

}  // namespace
}  // namespace korvel
