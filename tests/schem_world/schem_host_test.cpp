// The sample host over the exported calls: a Schem file placed into a world
// folder and into an archive, converted to both Schem layouts, and a Schem of
// 2,048 chunk rows written under a small open-file limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <string>

#include "api/reader_factory.hpp"
#include "formats/schem/schem_stripes.hpp"
#include "formats/schem/schem_writer.hpp"
#include "nbt/io/stream_writer.hpp"
#include "schem_world_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

fs::path host() { return testkit::binary_dir() / "korvel"; }

fs::path smallhouse() {
    return testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" / "smallhouse1.schem";
}

// Runs the built host as a separate process and checks its files in-process through the library. A
// test needs the assets, the host and the sample house, so SetUp asks for all three before the
// body runs.
class SchemHost : public ::testing::Test {
protected:
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
        if (!fs::exists(host())) GTEST_SKIP() << "korvel host not built";
        KORVEL_REQUIRE_FIXTURE(smallhouse());
    }

    // Runs the host with the arguments; standard error lands in err.
    int run(const std::string& args, std::string& err, const std::string& shell_prefix = "") {
        const fs::path log = dir / "stderr.txt";
        // The prefix is part of the same shell command, so a ulimit given there also holds for the
        // host. The args go in as they are: callers quote their own paths.
        const int status = testkit::run_command(shell_prefix + "'" + host().string() + "' --assets '" +
                                                testkit::assets_dir().string() + "' " + args + " 2>'" +
                                                log.string() + "'");
        const auto bytes = testkit::read_file_bytes(log);
        // The log is read back after the process has ended; the next run in the same test
        // overwrites it.
        err.assign(bytes.begin(), bytes.end());
        return status;
    }

    // The caller owns the structure. A failed open is recorded by the EXPECT but does not end the
    // test.
    std::unique_ptr<IStructure> open(const fs::path& path) {
        auto opened = open_structure(path, *registry, OpenOptions{});
        EXPECT_TRUE(opened.ok) << opened.error;
        return std::move(opened.value);
    }

    // Non-air blocks stored in the world over the chunks a structure covers at the origin.
    std::uint64_t stored_non_air(const fs::path& world, const Size& size, SubChunkPos origin) {
        auto opened = BedrockWorldAdapter::open(world, WorldOpenOptions{false, true, dir.path(), 0});
        EXPECT_TRUE(opened.ok) << opened.error;
        std::uint64_t count = 0;
        // Rounds up to whole chunks: a size of 17 gives (17+15)/16 = 2. Whole chunks are counted,
        // so the result equals the structure's own count only if the world holds no other blocks
        // there.
        for (int cz = 0; cz < (size.z + 15) / 16; ++cz)
            for (int cx = 0; cx < (size.x + 15) / 16; ++cx) {
                auto chunk = opened.value.load_chunk({origin.x + cx, origin.z + cz});
                EXPECT_TRUE(chunk.ok) << chunk.error;
                // Adds up all stored subchunks, whatever their height, so origin.y plays no part.
                // Only layer 0 is counted; a second layer would count a position twice.
                for (const auto& [y, blocks] : chunk.value.subchunks)
                    for (const std::uint32_t id : blocks.layers[0]) count += id != registry->air_runtime_id;
            }
        const auto discarded = opened.value.discard();
        EXPECT_TRUE(discarded.ok) << discarded.error;
        return count;
    }

    RuntimeRegistry* registry = nullptr;
    testkit::TempDir dir;
};

TEST_F(SchemHost, PlacesIntoAFolderAndAnArchiveWithAProgressBar) {
    auto source = open(smallhouse());
    const std::uint64_t non_air = source->count_non_air_blocks().value;
    // Rules out a pass in which an empty source is compared with an empty world.
    ASSERT_GT(non_air, 0u);
    // The two names differ only in the ending, which selects a folder or an archive; the checks
    // are the same for both.
    for (const char* name : {"world", "world.mcworld"}) {
        std::string err;
        const fs::path world = dir / name;
        // The last three numbers are the origin, in steps of 16 blocks, and must match the one
        // given to stored_non_air below.
        ASSERT_EQ(run("place '" + smallhouse().string() + "' '" + world.string() + "' 2 1 -3", err), 0) << err;
        EXPECT_NE(err.find("writing world"), std::string::npos) << err;
        EXPECT_NE(err.find("finished "), std::string::npos) << err;
        EXPECT_EQ(stored_non_air(world, source->size(), {2, 1, -3}), non_air) << name;
    }
}

TEST_F(SchemHost, ConvertsToBothLayouts) {
    auto source = open(smallhouse());
    // Each string serves as the host's target argument, as the output's file name and as the
    // name() expected of the copy when it is opened again.
    for (const char* target : {"SchemV1", "SchemV2"}) {
        std::string err;
        const fs::path output = dir / (std::string(target) + ".schem");
        ASSERT_EQ(run("convert '" + smallhouse().string() + "' " + target + " '" + output.string() + "'", err), 0)
            << err;
        EXPECT_NE(err.find("converting chunks"), std::string::npos) << err;
        auto copy = open(output);
        EXPECT_EQ(copy->name(), target);
        EXPECT_EQ(copy->size(), source->size());
        EXPECT_EQ(copy->count_non_air_blocks().value, source->count_non_air_blocks().value);
    }
}

// The host reads an --assets folder as the library does: a folder not named
// "assets" gets it appended, and trailing slashes name the same folder.
TEST_F(SchemHost, AssetsFolderFormsNameTheSameFolder) {
    const fs::path assets = testkit::assets_dir();
    // The two parent forms below rely on "assets" being appended, which finds the folder only if
    // it has that name.
    if (assets.filename() != "assets") GTEST_SKIP() << "assets folder is not named assets";
    for (const std::string& form : {assets.string() + "/", assets.string() + "//", assets.parent_path().string(),
                                    assets.parent_path().string() + "/"}) {
        const fs::path log = dir / "stderr.txt";
        // Runs info, which gives the host reason to load the assets without writing a file. Its
        // standard output is dropped, and the log is shown when the exit code is not 0.
        EXPECT_EQ(testkit::run_command("'" + host().string() + "' --assets '" + form + "' info '" +
                                       smallhouse().string() + "' >/dev/null 2>'" + log.string() + "'"),
                  0)
            << form << ": " << testkit::read_file_text(log);
    }
}

// Length 32,767 needs 2,048 stripes, more than a limit of 256 open files.
class LongSchem : public SchemHost {
protected:
    // A skip in the base SetUp only returns from that function, so this one must ask IsSkipped
    // before it uses the registry, which may be null.
    void SetUp() override {
        SchemHost::SetUp();
        if (IsSkipped()) return;
        const std::vector<std::uint32_t> ids = distinct_java_ids(*registry, 200);
        std::vector<std::uint32_t> blocks(static_cast<std::size_t>(size.x) * size.y * size.z);
        // Spreads the ids so neighbouring cells differ: with 200 ids, cells 0, 1 and 7 take ids 0,
        // 31 and 18. The i / 7 term shifts the sequence every seven cells.
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = ids[(i * 31 + i / 7) % ids.size()];
        structure = std::make_unique<DenseStructure>(size, std::move(blocks), registry->air_runtime_id);
    }
    const Size size{3, 2, 32'767};
    std::unique_ptr<DenseStructure> structure;
};

// A soft limit below the stripe count is raised in-process as far as the hard one.
TEST_F(LongSchem, SoftOpenFileLimitIsRaised) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // A hard limit that is too low cannot be raised to fit all the stripes, and the test would
    // then cover the grouped merge instead.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard limit too small";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const Result<void> written = write_schem(*structure, *registry, 3, dir / "long.schem", ConversionOptions{});
    // The limit belongs to the whole process, so it is read and put back before any assertion on
    // the result can leave the test and hand 256 open files to later tests.
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(written.ok) << written.error;
    // The writer raises the soft limit all the way to the hard one and leaves it there, which is
    // why the test restores it.
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

// Under a hard limit of 256 the host merges the stripes in groups and writes
// the bytes an unlimited merge writes.
TEST_F(LongSchem, HardOpenFileLimitMergesInGroups) {
    const fs::path input = dir / "long.schem";
    // Written in-process, without the lowered limit, as the reference for the host's output.
    ASSERT_TRUE(write_schem(*structure, *registry, 3, input, ConversionOptions{}).ok);
    std::string err;
    const fs::path output = dir / "again.schem";
    // A plain ulimit -n sets the soft and the hard limit together, so the host cannot raise its
    // own as in the test above. Only the child shell is affected.
    ASSERT_EQ(run("convert '" + input.string() + "' SchemV2 '" + output.string() + "'", err, "ulimit -n 256 && "), 0)
        << err;
    // Compares the unpacked NBT, so the result does not hang on how the gzip stream was cut or
    // packed.
    EXPECT_EQ(gunzip_file(output), gunzip_file(input));
}

// Grouped merging gives the bytes of the one-pass merge.
TEST(SchemStripeMerge, GroupsGiveTheSameBytes) {
    // Builds eleven stripes of five layers. A layer is zero to three letters naming its row and
    // then a digit naming its layer, so bytes merged in the wrong order show. Stripe 0 has layers
    // of 1, 2, 3, 4 and 1 bytes and so the offsets 0, 1, 3, 6, 10, 11.
    const auto make_stripes = [] {
        std::vector<SchemStripe> stripes;
        for (int row = 0; row < 11; ++row) {
            auto made = create_schem_stripe();
            EXPECT_TRUE(made.ok) << made.error;
            SchemStripe stripe = std::move(made.value);
            std::uint64_t at = 0;
            for (int y = 0; y < 5; ++y) {
                stripe.layer_offsets.push_back(at);
                const std::string layer(static_cast<std::size_t>((row * 3 + y) % 4), static_cast<char>('a' + row));
                stripe.file.stream() << layer << static_cast<char>('0' + y);
                at += layer.size() + 1;
            }
            // One offset more than there are layers: the end of layer y is the start of layer y +
            // 1, and the last layer needs an end too.
            stripe.layer_offsets.push_back(at);
            // Closing flushes the bytes to disk, where the merge reads them.
            stripe.file.stream().close();
            stripes.push_back(std::move(stripe));
        }
        return stripes;
    };
    // Takes fresh stripes for each run, because their files are removed at the end. The removal is
    // checked after a failed merge as well.
    const auto merge = [&](std::size_t open_limit, std::string& out) {
        std::vector<SchemStripe> stripes = make_stripes();
        std::uint64_t total = 0;
        for (const auto& s : stripes) total += s.size();
        std::ostringstream bytes;
        nbt::io::stream_writer writer(bytes);
        OutputProgress unobserved(ConversionCallbacks{}, 5);
        const Result<void> merged = merge_schem_stripes(writer, "Data", stripes, 5, total, 3, open_limit, unobserved);
        out = bytes.str();
        // The paths are copied out before remove_schem_stripes, so the check does not depend on
        // what the stripes still hold afterwards.
        std::vector<fs::path> paths;
        for (const auto& s : stripes) paths.push_back(s.file.path());
        remove_schem_stripes(stripes);
        for (const auto& p : paths) EXPECT_FALSE(fs::exists(p));
        return merged;
    };
    std::string whole, grouped, tight;
    // A limit of 100 leaves room for all eleven stripes at once; 4 and 3 do not and force groups.
    ASSERT_TRUE(merge(100, whole).ok);
    ASSERT_TRUE(merge(4, grouped).ok);
    ASSERT_TRUE(merge(3, tight).ok);
    EXPECT_EQ(grouped, whole);
    EXPECT_EQ(tight, whole);
    std::string none;
    // Three open files is the least the merge works with here; with 2 it returns an error instead
    // of merging.
    EXPECT_EQ(merge(2, none).error, "无法读取 Schem 临时 BlockData");
    // A byte array tag: type 7, the name's length as two big-endian bytes, then the name. The
    // literal is split because D and a are hex digits and would join the \x04 escape, and the
    // length 7 is given because the text contains a zero byte.
    EXPECT_EQ(whole.substr(0, 7), std::string("\x07\x00\x04" "Data", 7));
}

}  // namespace
}  // namespace korvel::schem_world_test
