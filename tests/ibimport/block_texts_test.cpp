// The Bedrock block texts of every family, written into an IBImport script
// and a TIBI block table, read back as the game states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/context.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "ibimport/ibimport_test_support.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;

// IBImport scripts are game commands; TIBI block tables quote word values only.
std::string command_text(const testkit::BedrockTextCase& c) {
    return c.name + (" " + testkit::bedrock_state_list(c, testkit::StateQuotes::keys_and_values));
}
std::string table_text(const testkit::BedrockTextCase& c) {
    return c.name + (" " + testkit::bedrock_state_list(c, testkit::StateQuotes::values));
}

const bool kTextFiles = [] {
    const auto& cases = testkit::bedrock_text_cases();
    std::string script;
    json blocks = json::array();
    json commands = json::array();
    for (std::size_t x = 0; x < cases.size(); ++x) {
        script += "setblock " + std::to_string(x) + " 0 0 " + command_text(cases[x]) + "\n";
        blocks.push_back(json::array({x + 1, table_text(cases[x])}));
        commands.push_back(json::array({0, x, x, 0, 0, 0}));
    }
    add_generated("ibimport", script_file("texts.ibimport", script));
    add_generated("tibi", json{{"name", "texts.tibi"}, {"blocks", blocks},
                               {"properties", json::array({json::array({1, ""})})}, {"commands", commands}});
    return true;
}();

// `expected` gives the state a reader of the family reads for a case.
template <typename Structure>
void expect_case_states(RuntimeRegistry& registry, const std::string& file,
                        const char* (*expected)(const testkit::BedrockTextCase&)) {
    SCOPED_TRACE(file);
    Structure structure(registry);
    const Result<void> read = structure.read(GeneratedFiles::get() / file);
    ASSERT_TRUE(read.ok) << read.error;
    const auto& cases = testkit::bedrock_text_cases();
    for (std::size_t x = 0; x < cases.size(); ++x) {
        EXPECT_EQ(testkit::registry_state_text(registry, testkit::block_at(structure, static_cast<std::int32_t>(x), 0, 0)),
                  expected(cases[x]))
            << command_text(cases[x]);
    }
}

TEST(BlockTexts, ReadAsTheGameStates) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    expect_case_states<IbImportStructure>(context->registry, "texts.ibimport", testkit::named_state);
    // No library writes TIBI: a modded name there is unknown.
    expect_case_states<TibiReader>(context->registry, "texts.tibi",
                                   [](const testkit::BedrockTextCase& c) { return c.state; });
}

}  // namespace
}  // namespace korvel::ibimport_test
