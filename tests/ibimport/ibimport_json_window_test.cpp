// The command-block segment against hostile token lengths: a long run of
// blanks reads as a short one, what the parser holds stays within the token
// window (seen in the text it quotes back), and an oversized number stops
// with the window's message. Strings stop at the window's own bound, the
// 16 MiB that the settings' texts always had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/common/json_token_window.hpp"
#include "ibimport/ibimport_test_support.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;

// Sixteen times what the window lets through.
constexpr std::uint64_t kLongRun = 16 * kMaxBlankRun;
constexpr const char* kScript = "fill 0 0 0 3 3 3 minecraft:command_block\n";
constexpr const char* kSettings = R"({"posX":"1","posY":"2","posZ":"3","Commandtitle":"t","isTime":7}])";

// A file whose settings segment is `text`, `blanks` spaces and `after`.
json settings_file(const std::string& name, const std::string& text, std::uint64_t blanks, const std::string& after) {
    return json{{"name", name},
                {"segments",
                 {{{"key", 90}, {"text", kScript}}, {{"key", 90}, {"text", text}, {"blanks", blanks}, {"after", after}}}}};
}

const std::string kLongNumber = "1" + std::string(kMaxJsonNumberBytes, '0');

const bool kWindowFiles = [] {
    add_generated("ibimport", settings_file("window_compact.ibi", "[", 0, kSettings));
    add_generated("ibimport", settings_file("window_blanks.ibi", "[", kLongRun, kSettings));
    add_generated("ibimport", settings_file("window_blanks_error.ibi", "[", kLongRun, "x]"));
    add_generated("ibimport", settings_file("window_long_number.ibi", "[" + kLongNumber + "]", 0, ""));
    return true;
}();

class IbImportJsonWindow : public ::testing::Test {
protected:
    Result<void> read(const std::string& name) {
        structure = std::make_unique<IbImportStructure>(*registry);
        return structure->read(GeneratedFiles::get() / name);
    }

    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    std::unique_ptr<IbImportStructure> structure;
};

TEST_F(IbImportJsonWindow, LongBlankRunReadsAsTheCompactSegment) {
    ASSERT_TRUE(read("window_compact.ibi").ok);
    const auto compact = structure->block_entities();
    const std::vector<BlockEntity> expected(compact.begin(), compact.end());
    ASSERT_EQ(expected.size(), 1u);
    const Result<void> spaced = read("window_blanks.ibi");
    ASSERT_TRUE(spaced.ok) << spaced.error;
    ASSERT_EQ(structure->block_entities().size(), 1u);
    EXPECT_EQ(structure->block_entities()[0].position, expected[0].position);
    EXPECT_EQ(structure->block_entities()[0].nbt, expected[0].nbt);
}

TEST_F(IbImportJsonWindow, HostileTokensStayWithinTheWindow) {
    const std::string failed = "解析 IBImport 失败: ";
    // The parser quotes back its failing token with the blanks it skipped before it.
    const Result<void> blanks = read("window_blanks_error.ibi");
    EXPECT_EQ(blanks.error.rfind(failed + "IBImport 命令方块 JSON 无效: [json.exception.parse_error.101]", 0), 0u)
        << blanks.error.substr(0, 200);
    EXPECT_NE(blanks.error.find(std::string(kMaxBlankRun, ' ') + "x"), std::string::npos);
    EXPECT_LT(blanks.error.size(), kMaxBlankRun + 400);
    EXPECT_EQ(read("window_long_number.ibi").error, failed + "JSON number at byte 1 exceeds 4096 bytes");
}

}  // namespace
}  // namespace korvel::ibimport_test
