// Real Schem files written as MCFunction: a small independent parser expands
// our lines into voxels that must equal the source's blocks, and our reader
// reads the same blocks back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "formats/mcfunction/mcfunction_batch_loader.hpp"
#include "formats/mcfunction/mcfunction_state_text.hpp"
#include "formats/mcfunction/mcfunction_writer.hpp"
#include "mcfunction/mcfunction_test_support.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"
#include "platform/diagnostics.hpp"

namespace korvel::mcfunction_test {
namespace {

namespace fs = std::filesystem;

// The tests here share one registry with the full assets, built at the first call and kept for the
// life of the process. The parameterised test writes a source structure as a script, expands that
// script with a Python helper and compares positions and state texts, then reads it with
// McFunctionStructure and compares runtime ids. It repeats the reading half with the palette path
// switched off by an environment variable. The last test starts from hand-written command text
// instead, so it covers the reader without the writer.
RuntimeRegistry* full_registry() {
    static std::once_flag once;
    static std::unique_ptr<RuntimeRegistry> registry;
    // With the mapping file absent the lambda returns normally, which uses up the once flag: the
    // pointer stays null for the whole run and each caller has to test for it and skip.
    std::call_once(once, [] {
        if (!fs::exists(testkit::assets_dir() / "block_mappings_v1.json")) return;
        registry = std::make_unique<RuntimeRegistry>();
        load_context_assets(*registry, testkit::assets_dir());
    });
    return registry.get();
}

class RealFiles : public ::testing::TestWithParam<fs::path> {};

TEST_P(RealFiles, WrittenScriptsExpandToTheSourceBlocks) {
    KORVEL_REQUIRE_FIXTURE(GetParam());
    RuntimeRegistry* registry = full_registry();
    if (registry == nullptr) GTEST_SKIP() << "assets missing";
    auto opened = open_structure(GetParam(), *registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    const IStructure& source = *opened.value;
    const Voxels expected = structure_voxels(source, registry->air_runtime_id);
    ASSERT_FALSE(expected.empty());

    testkit::TempDir dir;
    const fs::path script = dir / "out.mcfunction";
    ConversionOptions options;
    // Clearing adds air fills to the script. They must not show up as blocks, since the expanded
    // texts are counted against the non-air voxels below.
    options.mcf_clear_area = true;
    options.limits.threads = 2;
    const Result<void> written = write_mcfunction(source, *registry, script, options);
    ASSERT_TRUE(written.ok) << written.error;

    std::string expanded;
    ASSERT_EQ(testkit::run_command("python3 '" + (testkit::source_dir() / "tests/mcfunction/expand_script.py").string() +
                                       "' --texts '" + script.string() + "'",
                                   &expanded),
              0);
    std::istringstream lines(expanded);
    Size size;
    // The expander prints the three sizes first, then records of x, y, z and text. The text is
    // read with >>, so a blank inside a state text would end the loop early and fail the count.
    lines >> size.x >> size.y >> size.z;
    EXPECT_EQ(size, source.size());
    std::map<std::tuple<int, int, int>, std::string> texts;
    int x, y, z;
    std::string text;
    while (lines >> x >> y >> z >> text) texts[{x, y, z}] = text;
    // Equal counts matter as much as the loop below: positions are unique keys, so the same count
    // with every expected position found leaves no room for an extra block.
    ASSERT_EQ(texts.size(), expected.size());
    std::size_t mismatches = 0;
    for (const auto& [at, id] : expected) {
        const auto found = texts.find(at);
        // The end test comes first, so a missing position counts as a mismatch without being
        // dereferenced. Summing gives one failure at the end instead of one per block.
        mismatches += found == texts.end() || found->second != state_command_text(*registry->resolve_block_state(id));
    }
    EXPECT_EQ(mismatches, 0u);

    McFunctionStructure back(*registry);
    ASSERT_TRUE(back.read(script).ok);
    EXPECT_EQ(back.size(), source.size());
    EXPECT_EQ(structure_voxels(back, registry->air_runtime_id), expected);

    // The same through the chunk form only.
    ScopedEnv no_palette(korvel::platform::kMcFunctionNoPaletteVariable, "");
    // ScopedEnv lasts until the test returns, so this write and the read after it both run under
    // the variable.
    ASSERT_TRUE(write_mcfunction(source, *registry, script, options).ok);
    McFunctionStructure chunk_form(*registry);
    ASSERT_TRUE(chunk_form.read(script).ok);
    EXPECT_EQ(structure_voxels(chunk_form, registry->air_runtime_id), expected);
}

// One block per text along x, written as game commands write them.
TEST(BlockTexts, ReadAsTheGameStates) {
    RuntimeRegistry* registry = full_registry();
    if (registry == nullptr) GTEST_SKIP() << "assets missing";
    const auto& cases = testkit::bedrock_text_cases();
    testkit::TempDir dir;
    const fs::path script = dir / "texts.mcfunction";
    {
        // The inner scope closes the stream, and so flushes it, before the reader opens the file.
        std::ofstream out(script);
        for (std::size_t x = 0; x < cases.size(); ++x) {
            // The index of a case is its x coordinate, which is how the second loop finds the
            // block that belongs to each case.
            out << "setblock " << x << " 0 0 " << cases[x].name << ' ' << testkit::bedrock_state_list(cases[x], testkit::StateQuotes::keys_and_values)
                << '\n';
        }
    }
    McFunctionStructure structure(*registry);
    const Result<void> read = structure.read(script);
    ASSERT_TRUE(read.ok) << read.error;
    for (std::size_t x = 0; x < cases.size(); ++x) {
        EXPECT_EQ(testkit::registry_state_text(*registry, testkit::block_at(structure, static_cast<std::int32_t>(x), 0, 0)),
                  testkit::named_state(cases[x]))
            << cases[x].name;
    }
}

// GoogleTest numbers these instances by position, so a new path put at the end leaves the names of
// the present ones unchanged.
INSTANTIATE_TEST_SUITE_P(Schem, RealFiles,
                         ::testing::Values(testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem",
                                           testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" /
                                               "smallhouse1.schem"));

}  // namespace
}  // namespace korvel::mcfunction_test
