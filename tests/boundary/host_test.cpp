/*
 * Runs the built korvel program as a shell command, the way a user would, and checks its exit
 * status and the text it prints. Each test puts its inputs in a temporary folder of its own, runs
 * the host with them, and then looks for phrases in the captured output and for files written or
 * not written. Status 0 stands for work done, 1 for work that failed and 2 for a command line that
 * makes no sense. The conversion tests also hold the printed counts against the profile line, and
 * against either a second reading of the output or a census of the input. Tests that lack the
 * program, a fixture or a tool skip rather than fail.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "boundary/chest_with_foreign_item.hpp"
#include "boundary/stocked_entity_census.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

struct HostRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// `environment`: variable assignments put before the command.
HostRun run_host(const std::string& arguments, const std::string& environment = "") {
    // The shell splits `arguments` into words, so a caller must quote each path in it.
    // `environment` is joined straight to the quoted program path and must therefore end in a
    // space.
    const fs::path host = testkit::binary_dir() / "korvel";
    HostRun run;
    run.status = testkit::run_command(environment + "'" + host.string() + "' " + arguments + " 2>&1", &run.output);
    return run;
}

class SampleHost : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the tests need not check for
        // the program themselves.
        if (!fs::exists(testkit::binary_dir() / "korvel")) GTEST_SKIP() << "korvel host not built";
    }
    // GoogleTest makes a new fixture object for each test, so no test sees files that another one
    // wrote.
    testkit::TempDir dir;
    // Gives a path in the temporary folder as one shell word; the name itself must hold no single
    // quote, which would end that word early.
    std::string quoted(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
};

TEST_F(SampleHost, ListsTheCatalogue) {
    HostRun run = run_host("formats");
    EXPECT_EQ(run.status, 0);
    // The padding between the columns is part of the text looked for, so a change to the
    // catalogue's column widths has to be made here too.
    EXPECT_NE(run.output.find("1   Schematic      0x4F"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("37  NexusNP        0x05"), std::string::npos) << run.output;
}

TEST_F(SampleHost, BadInputsFailWithTheLibrarysText) {
    // A schema folder and a palette of one name are enough for the assets to load, so the failures
    // below come from the inputs and not from the assets.
    fs::create_directories(dir / "assets" / "block_upgrade_schemas");
    testkit::write_file_text(dir / "assets" / "block_upgrade_schemas" / "0000_none.json", "{}");
    testkit::write_file_text(dir / "assets" / "block_mappings_v1.json",
                             R"({"schema": 1, "palette": [{"name": "minecraft:air"}]})");
    testkit::write_file_text(dir / "a.sibi", "H4");
    HostRun info = run_host("--assets " + quoted("assets") + " info " + quoted("a.sibi"));
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.output.find("korvel: 已识别为 SIBI，该格式的 C++ reader 尚未迁移"), std::string::npos) << info.output;

    // The source is the same file that cannot be read, yet the error expected is the target's: an
    // unknown target name must be reported ahead of any trouble with the source.
    HostRun convert = run_host("--assets " + quoted("assets") + " convert " + quoted("a.sibi") + " NoSuchFormat " + quoted("out.x"));
    EXPECT_EQ(convert.status, 1);
    EXPECT_NE(convert.output.find("unknown target format: NoSuchFormat"), std::string::npos) << convert.output;
    EXPECT_FALSE(fs::exists(dir / "out.x"));

    // The -2 must be taken as a coordinate and not as an option, or the run would end in a usage
    // error with status 2 instead of reaching the missing file.
    HostRun place = run_host("--assets " + quoted("assets") + " place " + quoted("missing.bdx") + " " + quoted("world") + " 1 -2 3 --threads 2");
    EXPECT_EQ(place.status, 1);
    EXPECT_NE(place.output.find("文件不存在: "), std::string::npos) << place.output;
    EXPECT_FALSE(fs::exists(dir / "world"));
}

TEST_F(SampleHost, DescribesAndPlacesARealWorld) {
    const fs::path world = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
    KORVEL_REQUIRE_FIXTURE(world);
    const std::string assets = "--assets '" + testkit::assets_dir().string() + "' ";
    HostRun info = run_host(assets + "info '" + world.string() + "'");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("format: MCWorld (id 6)"), std::string::npos) << info.output;
    HostRun place = run_host(assets + "place '" + world.string() + "' " + quoted("out.mcworld") + " 0 0 0");
    EXPECT_EQ(place.status, 0) << place.output;
    EXPECT_GT(fs::file_size(dir / "out.mcworld"), 0u);
    // Through a pipe: lines as a stage starts and as it moves on, nothing redrawn.
    EXPECT_NE(place.output.find("\nfinished "), std::string::npos) << place.output;
    EXPECT_EQ(place.output.find('\r'), std::string::npos) << place.output;
    // The back-reference ties the last line to the total announced in the first: after "writing
    // world 0/12" there must come "writing world 12/12". Any lines may stand between them, and a
    // total of zero does not match.
    EXPECT_TRUE(std::regex_search(place.output, std::regex("\nwriting world 0/([1-9][0-9]*)\n(.*\n)*"
                                                           "writing world \\1/\\1\n")))
        << place.output;
}

TEST_F(SampleHost, TerminalProgressEndsOnACleanLine) {
    const fs::path world = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
    KORVEL_REQUIRE_FIXTURE(world);
    if (testkit::run_command("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) missing";
    const fs::path host = testkit::binary_dir() / "korvel";
    // Only single quotes are used inside the command, because the whole of it is put in double
    // quotes for script below. Its -e option hands back the host's own exit status, without which
    // a failed placement would pass as 0.
    const std::string command = "'" + host.string() + "' --assets '" + testkit::assets_dir().string() + "' place '" +
                                world.string() + "' " + quoted("tty.mcworld") + " 0 0 0";
    std::string output;
    // script(1) gives the host a terminal on standard error.
    ASSERT_EQ(testkit::run_command("script -qec \"" + command + "\" /dev/null", &output), 0) << output;
    EXPECT_NE(output.find("\r["), std::string::npos) << "the bar is redrawn in place";
    EXPECT_NE(output.find("\x1b[K"), std::string::npos) << "each redraw clears the rest of the line";
    // The bar may be drawn many times, so the search starts from the last "finished"; the newline
    // may come anywhere after it, as other text can follow on that line.
    const std::size_t finished = output.rfind("finished");
    ASSERT_NE(finished, std::string::npos) << output;
    EXPECT_NE(output.find('\n', finished), std::string::npos) << "the last bar ends its line";
}

TEST_F(SampleHost, MissingAssetsStopBeforeAnyWork) {
    testkit::write_file_text(dir / "a.sibi", "H4");
    // A copy of the program away from the repository and its build tree.
    fs::copy_file(testkit::binary_dir() / "korvel", dir / "korvel");
    // The copy no longer sits beside the build's libraries, so the loader is told where to find
    // them.
    const std::string library_path = "LD_LIBRARY_PATH='" + testkit::binary_dir().string() + "' ";
    std::string output;
    // Both the program and the working folder are outside the repository, and the folder named by
    // --assets is never created, so there is nothing to load from.
    const int status = testkit::run_command("cd '" + dir.path().string() + "' && " + library_path + "./korvel --assets " +
                                                quoted("nowhere") + " info " + quoted("a.sibi") + " 2>&1",
                                            &output);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("has no block_mappings_v1.json"), std::string::npos) << output;
}

TEST_F(SampleHost, FindsTheRepositoryAssetsFromAnotherFolder) {
    if (!fs::exists(testkit::assets_dir() / "block_mappings_v1.json")) GTEST_SKIP() << "assets missing";
    testkit::write_file_text(dir / "a.sibi", "H4");
    std::string output;
    // No --assets is given and the working folder holds only the input, so the assets must be
    // found by other means than the current folder. The relative name a.sibi must still be
    // resolved against that folder.
    const int status = testkit::run_command("cd '" + dir.path().string() + "' && '" +
                                                (testkit::binary_dir() / "korvel").string() + "' info a.sibi 2>&1",
                                            &output);
    // Failure is the right outcome: the input is recognised and then refused, which can only be
    // reported once the assets have loaded.
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("korvel: 已识别为 SIBI"), std::string::npos) << "the assets loaded, the file was read: " << output;
}

// A real Sponge file of 889 non-air blocks, many of them from Java editions
// newer than the numeric Schematic ids.
constexpr const char* kSpongeFile = "schem/worldedit-v3-small.schem";

TEST_F(SampleHost, InfoReadsWithinTheBudgetGiven) {
    const fs::path input = testkit::fixtures_dir() / kSpongeFile;
    KORVEL_REQUIRE_FIXTURE(input);
    const std::string info = "--assets '" + testkit::assets_dir().string() + "' info '" + input.string() + "'";
    // The two runs differ only in the budget, so the change from success to refusal shows that the
    // option reaches the reader; the refusal repeats the number given.
    HostRun ample = run_host(info + " --budget 100000000");
    EXPECT_EQ(ample.status, 0) << ample.output;
    EXPECT_NE(ample.output.find("non-air blocks: 889"), std::string::npos) << ample.output;
    HostRun tight = run_host(info + " --budget 100");
    EXPECT_EQ(tight.status, 1) << tight.output;
    EXPECT_NE(tight.output.find("soft_memory_budget (100 bytes)"), std::string::npos) << tight.output;
}

// The non-air blocks of a written file, counted by reading it back.
std::uint64_t non_air_blocks_read_back(const fs::path& file) {
    // Reads through the library inside this test process, so the check does not lean on what the
    // host prints. Every failure gives 0, which the caller takes as all 889 blocks missing.
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) return 0;
    kr_reader* reader = kr_reader_open(context, file.c_str(), 0);
    if (reader == nullptr) return 0;
    kr_structure_info info{};
    const int described = kr_reader_info(reader, &info);
    // Closed before the outcome is looked at, so that a failed description does not leave the
    // reader open.
    kr_reader_close(reader);
    return described ? info.non_air_blocks : 0;
}

// What the host says a target left out is the library's own tally, the same
// as its profile line, and what reading the output back finds missing; every
// conversion's profile line is there, whether or not its writer prints
// figures of its own.
TEST_F(SampleHost, ConvertSaysWhatTheTargetCouldNotHold) {
    const fs::path input = testkit::fixtures_dir() / kSpongeFile;
    KORVEL_REQUIRE_FIXTURE(input);
    const struct {
        const char* target;
        const char* output;
    } targets[] = {{"Schematic", "out.schematic"}, {"MCStructure", "out.mcstructure"},
                   {"Litematic", "out.litematic"}, {"BDX", "out.bdx"}};
    const std::regex left_out("left out: ([0-9]+) of 889 non-air blocks, which [A-Za-z]+ cannot hold");
    const std::regex unnamed("unnamed_blocks=([0-9]+)");
    // Kept outside the loop for the check after it: if every target left out nothing, the
    // comparisons inside would all hold at zero and show little.
    std::uint64_t schematic_left_out = 0;
    for (const auto& t : targets) {
        SCOPED_TRACE(t.target);
        const HostRun run = run_host("--assets '" + testkit::assets_dir().string() + "' convert '" + input.string() +
                                         "' " + t.target + " " + quoted(t.output),
                                     "KORVEL_PROFILE= ");
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string& output = run.output;
        const std::string profile = std::string("conversion_profile source=SchemV2 target=") + t.target + " success=1";
        EXPECT_NE(output.find(profile), std::string::npos) << output;
        // The matches point into the searched text, so `output` must refer to a string that
        // outlives them, as run.output does.
        std::smatch tally;
        ASSERT_TRUE(std::regex_search(output, tally, unnamed)) << output;
        std::smatch said;
        // The host prints no such line when nothing was left out, so its absence counts as "0" and
        // must agree with a tally of 0.
        const std::string counted = std::regex_search(output, said, left_out) ? said[1].str() : "0";
        EXPECT_EQ(counted, tally[1].str()) << output;
        // If the host says 40 were left out, reading the file back must find 849 blocks.
        EXPECT_EQ(889 - non_air_blocks_read_back(dir / t.output), std::stoull(counted)) << output;
        EXPECT_EQ(output.find("item data"), std::string::npos) << "the file holds no items: " << output;
        if (std::string(t.target) == "Schematic") schematic_left_out = std::stoull(counted);
    }
    EXPECT_GT(schematic_left_out, 0u) << "pre-1.13 ids cannot name the file's newer blocks";
}

TEST_F(SampleHost, ConvertSaysWhatItemDataWasLeftOut) {
    testkit::write_chest_with_foreign_item(dir / "chest.schem");
    const std::string assets = "--assets '" + testkit::assets_dir().string() + "' ";
    const struct {
        const char* target;
        const char* output;
        const char* said;  // null: the target keeps the Java item as it is
    } cases[] = {{"MCStructure", "out.mcstructure", "left out: 1 piece of item data the game has no form for"},
                 {"Schematic", "out.schematic", nullptr}, {"Litematic", "out.litematic", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HostRun run = run_host(assets + "convert " + quoted("chest.schem") + " " + c.target + " " +
                                     quoted(c.output), "KORVEL_PROFILE= ");
        ASSERT_EQ(run.status, 0) << run.output;
        const bool dropped = c.said != nullptr;
        EXPECT_NE(run.output.find(dropped ? "left_out_item_data=1" : "left_out_item_data=0"), std::string::npos)
            << run.output;
        // Checked both ways: the phrase appears when an item was dropped and is absent otherwise.
        // The profile line spells it with underscores, left_out_item_data, and so does not match.
        EXPECT_EQ(run.output.find("item data") != std::string::npos, dropped) << run.output;
        if (dropped) EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("non-air blocks"), std::string::npos) << "no block was left out: " << run.output;
    }
}

// The block entities a target does not keep are said with the library's
// count, which the profile line carries too; a target that keeps them all
// says nothing of them.
TEST_F(SampleHost, ConvertSaysWhichBlockEntitiesTheTargetDoesNotKeep) {
    if (!testkit::write_stocked_structure(dir / "stocked.mcstructure")) GTEST_SKIP() << "node is missing";
    // The expected counts come from the input file itself, so they follow the generator when its
    // entities change.
    const testkit::EntityCensus census = testkit::census_of(dir / "stocked.mcstructure");
    const std::string assets = "--assets '" + testkit::assets_dir().string() + "' ";
    // Litematic writes the banner's colour and the pot's plant into their blocks.
    const std::uint64_t in_the_block = census.at("Banner") + census.at("FlowerPot");
    // Each expected count is the total less what the target keeps. With 10 entities, among them
    // one banner, two pots and one command block, Litematic would leave out 7 and IBImport 9.
    const struct {
        const char* target;
        const char* output;
        std::uint64_t left_out;
    } cases[] = {{"Litematic", "out.litematic", testkit::total_of(census) - in_the_block},
                 {"IBImport", "out.ibimport", testkit::total_of(census) - census.at("CommandBlock")},
                 {"MCStructure", "out.mcstructure", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HostRun run = run_host(assets + "convert " + quoted("stocked.mcstructure") + " " + c.target + " " +
                                         quoted(c.output),
                                     "KORVEL_PROFILE= ");
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string count = std::to_string(c.left_out);
        EXPECT_NE(run.output.find("left_out_block_entities=" + count), std::string::npos) << run.output;
        const std::string said = "left out: " + count + " block entities, which " + c.target + " does not keep\n";
        // For a count of 0 the sentence must be missing altogether, not printed with a zero.
        EXPECT_EQ(run.output.find(said) != std::string::npos, c.left_out != 0) << run.output;
        // Catches any other wording about block entities too; the profile line's
        // left_out_block_entities has underscores and does not match.
        EXPECT_EQ(run.output.find("block entit") != std::string::npos, c.left_out != 0) << run.output;
    }
}

TEST_F(SampleHost, UsageErrors) {
    // This folder is never created here. A missing assets folder ends with status 1, so the 2
    // expected below also shows that the command line is judged before the assets are loaded.
    const std::string no_assets = "--assets " + quoted("assets") + " ";
    EXPECT_EQ(run_host("").status, 2);
    EXPECT_EQ(run_host(no_assets + "convert onlyone").status, 2);
    // In order from here: a thread count that is no number, a missing third coordinate, an option
    // without its value, an option that info does not take, a second file for info, and an unknown
    // command.
    EXPECT_EQ(run_host(no_assets + "convert a b c --threads x").status, 2);
    EXPECT_EQ(run_host(no_assets + "place a w 1 2").status, 2);
    EXPECT_EQ(run_host(no_assets + "info a --budget").status, 2);
    EXPECT_EQ(run_host(no_assets + "info a --threads 2").status, 2);
    EXPECT_EQ(run_host(no_assets + "info a b --budget 5").status, 2);
    EXPECT_EQ(run_host(no_assets + "frobnicate").status, 2);
}

}  // namespace
}  // namespace korvel
