// Cross-checks against an independent NBT implementation (prismarine-nbt) and
// real files written by the game and by other tools.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt_sample_document.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::testkit::read_file_bytes;
using korvel::testkit::write_file_bytes;

// Both halves are needed: run_node points NODE_PATH at this same directory, and a node that cannot
// start gives a nonzero exit code. The directory is looked up first, so no process is started when
// the package is absent.
bool node_available() {
    return fs::exists(korvel::testkit::node_modules_dir() / "prismarine-nbt") &&
           korvel::testkit::run_command("node --version") == 0;
}

// Folds stderr into the captured output, so a failing test can print what node complained about.
// args goes into the command as it stands, so callers put their own quotes around paths.
int run_node(const std::string& args, std::string* output) {
    const fs::path script = korvel::testkit::source_dir() / "tests" / "nbt" / "prismarine_check.js";
    return korvel::testkit::run_command("NODE_PATH='" + korvel::testkit::node_modules_dir().string() + "' node '" +
                                            script.string() + "' " + args + " 2>&1",
                                        output);
}

// close() has to run before out.str(): zlib holds back pending output and writes the trailer only
// when the stream is finished, so an earlier read would give a cut-off file.
std::string gzip(const std::string& plain) {
    std::ostringstream out;
    zlib::ozlibstream zs(out, 1, true);
    zs.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    zs.close();
    return out.str();
}

TEST(NbtCrossCheck, PrismarineReadsEveryTagTypeAndWritesTheSameBytes) {
    if (!node_available()) GTEST_SKIP() << "node or prismarine-nbt missing";
    korvel::testkit::TempDir dir;
    const nbt::tag_compound doc = nbt_test::make_sample_document();
    const std::string big = nbt_test::serialize(doc, endian::big);
    const std::string little = nbt_test::serialize(doc, endian::little);
    // The script is told only the directory, so these file names and the two their_*.nbt names
    // read below form the contract between both sides.
    write_file_bytes(dir / "sample_big.nbt", nbt_test::to_bytes(big));
    write_file_bytes(dir / "sample_little.nbt", nbt_test::to_bytes(little));
    write_file_bytes(dir / "sample_big.nbt.gz", nbt_test::to_bytes(gzip(big)));
    std::string output;
    // An ASSERT, because the files compared next are the script's output and mean nothing if it
    // failed.
    ASSERT_EQ(run_node("sample '" + dir.path().string() + "'", &output), 0) << output;
    EXPECT_EQ(nbt_test::from_bytes(read_file_bytes(dir / "their_big.nbt")), big);
    EXPECT_EQ(nbt_test::from_bytes(read_file_bytes(dir / "their_little.nbt")), little);
}

// NBT bytes do not state their own byte order, so each entry has to carry it, along with whether
// the file must be inflated first.
struct RealFile {
    const char* relative;
    bool compressed;
    endian::endian order;
};

// Reads a real file, writes it back (members now in name order) and has the
// independent reader confirm that both files hold the same tree.
TEST(NbtCrossCheck, RealFilesSurviveOurReadAndWrite) {
    const std::vector<RealFile> files = {
        {"mcstructure/waterlogged.mcstructure", false, endian::little},
        {"mcstructure/cmdblock.mcstructure", false, endian::little},
        {"mcstructure/barrel.mcstructure", false, endian::little},
        {"mcstructure/dirt_house.mcstructure", false, endian::little},
        {"mcstructure/armor_stand_steve_head.mcstructure", false, endian::little},
        {"schem/worldedit-v3-small.schem", true, endian::big},
    };
    // Asked once, since each call may start a process. Without node the loop still runs its
    // in-process checks and leaves out only the outside comparison.
    const bool with_node = node_available();
    korvel::testkit::TempDir dir;
    for (const auto& file : files) {
        const fs::path source = korvel::testkit::fixtures_dir() / file.relative;
        KORVEL_REQUIRE_FIXTURE(source);
        std::ifstream in(source, std::ios::binary);
        std::unique_ptr<nbt::tag_compound> root;
        std::string name;
        if (file.compressed) {
            zlib::izlibstream zs(in);
            std::tie(name, root) = nbt::io::read_compound(zs, file.order);
        } else {
            std::tie(name, root) = nbt::io::read_compound(in, file.order);
            // One compound must use up the whole file. This is checked only for plain files: for a
            // compressed one, the position in the raw stream says nothing about where the inflated
            // data ended.
            EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << file.relative;
        }
        // The name read from the file is passed on, because serialize would otherwise name the
        // root "root" and the copy would differ from its source.
        const std::string rewritten = nbt_test::serialize(*root, file.order, name);
        std::istringstream again(rewritten);
        EXPECT_EQ(*nbt::io::read_compound(again, file.order).second, *root) << file.relative;

        // Only the last path component is kept, giving for example "barrel.mcstructure.ours"; the
        // "mcstructure" subdirectory does not exist under the temporary directory.
        const fs::path copy = dir / (fs::path(file.relative).filename().string() + ".ours");
        write_file_bytes(copy, nbt_test::to_bytes(rewritten));
        if (!with_node) continue;
        std::string output;
        const char* order = file.order == endian::big ? "big" : "little";
        EXPECT_EQ(run_node("same '" + source.string() + "' '" + copy.string() + "' " + order, &output), 0)
            << file.relative << ": " << output;
    }
}

TEST(NbtCrossCheck, MinecraftStructureFileHasTheExpectedShape) {
    const fs::path source = korvel::testkit::fixtures_dir() / "mcstructure" / "cmdblock.mcstructure";
    KORVEL_REQUIRE_FIXTURE(source);
    std::ifstream in(source, std::ios::binary);
    auto [name, root] = nbt::io::read_compound(in, endian::little);
    EXPECT_EQ(name, "");
    EXPECT_EQ(static_cast<std::int32_t>(root->at("format_version")), 1);
    const auto& size = root->at("size").as<nbt::tag_list>();
    EXPECT_EQ(size.el_type(), nbt::tag_type::Int);
    EXPECT_EQ(size.size(), 3u);
    // Asks for the key and its type together, so a member of that name holding another tag type
    // fails too.
    EXPECT_TRUE(root->at("structure").as<nbt::tag_compound>().has_key("block_indices", nbt::tag_type::List));
}

}  // namespace
