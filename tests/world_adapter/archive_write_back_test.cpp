// Placements into archives built around a real game world: what lies beside
// the world comes back at its path with its bytes (every copy of a name held
// twice among them), an archive of several worlds, or holding a database
// file twice, is refused at open, a newer save moved over the archive
// meanwhile stays, as does one saved at the name of an archive the placement
// creates, and the replaced archive keeps its owner and mode.
// Archives are built (folders stored or, as Python's writestr and Java's
// ZipOutputStream make them, deflated) and read back by python3's zipfile,
// not by the library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;

// extract ARCHIVE FOLDER | list ARCHIVE |
// build [--deflated-folders] [--earlier NAME]... FOLDER ARCHIVE [FOLDER ARCHIVE]...
// (builds each, then lists the first): one interpreter start for each step.
// --earlier writes a first copy of NAME, holding other bytes (a folder: none),
// before the walk writes NAME itself.
constexpr const char* kZipTool = R"(import os, sys, warnings, zipfile, zlib
warnings.simplefilter('ignore')
def build(root, out, deflated_folders, earlier):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name in earlier:
            z.writestr(name, b'' if name.endswith('/') else 'earlier copy of ' + name)
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            rel = os.path.relpath(folder, root)
            if rel != '.' and deflated_folders:
                z.writestr(rel + '/', b'')
            elif rel != '.':
                z.write(folder, rel + '/')
            for name in sorted(files):
                z.write(os.path.join(folder, name), os.path.normpath(os.path.join(rel, name)))
def listing(archive):
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            data = z.read(info)
            print(info.filename, zlib.crc32(data), len(data), sep='\t')
command, args = sys.argv[1], sys.argv[2:]
if command == 'extract':
    zipfile.ZipFile(args[0]).extractall(args[1])
elif command == 'list':
    listing(args[0])
else:
    deflated_folders = '--deflated-folders' in args
    args = [a for a in args if a != '--deflated-folders']
    earlier = []
    while args[0] == '--earlier':
        earlier.append(args[1])
        args = args[2:]
    for i in range(0, len(args), 2):
        build(args[i], args[i + 1], deflated_folders, earlier)
    listing(args[1])
)";

constexpr ChunkPos kPlacedChunk{40, -40};
constexpr std::int32_t kPlacedSubChunk = 3;
constexpr uid_t kForeignOwner = 12345;
constexpr gid_t kForeignGroup = 12346;
constexpr fs::perms kForeignMode = fs::perms(0640);

enum class Meanwhile {
    nothing,
    newer_save_moved_over,
    // The archive did not exist when the placement began.
    saved_into_the_new_name,
};

struct ArchiveCase {
    const char* name;
    // Where the game worlds lie in the archive: "" for the top, else a folder ending in '/'.
    std::vector<std::string> worlds;
    // Files (holding their own name) and, ending in '/', empty folders beside them.
    std::vector<std::string> notes;
    Meanwhile meanwhile = Meanwhile::nothing;
    // Run as root, the archive belongs to another user and group with mode 0640.
    bool foreign_owner = false;
    // Empty when the placement succeeds; else what its refusal says, with
    // "{archive}" standing for the archive's path.
    std::string refusal;
    // Folder entries deflated (an empty stream of two bytes) rather than stored.
    bool deflated_folders = false;
    // Names held twice: a first copy with other bytes before the one of the layout.
    std::vector<std::string> twice;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

const ArchiveCase kCases[] = {
    {"worldInASubFolderWithANote", {"MyWorld/"}, {"readme.txt", "extras/empty/", "MyWorld/notes/plan.txt"}},
    {"worldAtTheTopWithANote", {""}, {"readme.txt", "docs/notes.txt"}},
    {"twoWorlds",
     {"WorldA/", "WorldB/"},
     {"readme.txt"},
     Meanwhile::nothing,
     false,
     ".mcworld 中有多个包含 db 的世界目录，无法确定使用哪一个: WorldA/, WorldB/"},
    {"newerSaveMovedOverDuringThePlacement",
     {""},
     {"readme.txt"},
     Meanwhile::newer_save_moved_over,
     false,
     "目标 .mcworld 在放置期间被其他程序替换或改动，未覆盖: {archive}"},
    {"saveIntoTheNewArchivesNameDuringThePlacement",
     {""},
     {"readme.txt"},
     Meanwhile::saved_into_the_new_name,
     false,
     "目标 .mcworld 在放置期间被其他程序创建，未覆盖: {archive}"},
    {"foreignOwnerAndMode", {"MyWorld/"}, {"readme.txt"}, Meanwhile::nothing, true},
    {"deflatedFoldersAndANoteTwice",
     {"MyWorld/"},
     {"readme.txt", "extras/empty/"},
     Meanwhile::nothing,
     false,
     "",
     true,
     {"readme.txt", "extras/empty/"}},
    {"databaseFileTwice",
     {""},
     {"readme.txt"},
     Meanwhile::nothing,
     false,
     ".mcworld 中数据库文件有多个同名 entry，放置无法决定写回哪一份: db/CURRENT",
     true,
     {"db/CURRENT"}},
};

struct EntryContent {
    std::string crc32;
    std::string size;
    bool operator==(const EntryContent&) const = default;
};
// Every copy of each name, in archive order.
using Listing = std::map<std::string, std::vector<EntryContent>>;

Listing parse_listing(const std::string& output) {
    Listing entries;
    std::istringstream lines(output);
    std::string name;
    EntryContent content;
    while (std::getline(lines, name, '\t') && std::getline(lines, content.crc32, '\t') &&
           std::getline(lines, content.size)) {
        entries[name].push_back(content);
    }
    return entries;
}

class ArchiveWriteBack : public ::testing::TestWithParam<ArchiveCase> {
protected:
    // The game world is unpacked once for all cases.
    static void SetUpTestSuite() {
        const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.16.100-v8.mcworld";
        if (!fs::exists(fixture)) return;
        shared = new testkit::TempDir;
        testkit::write_file_text(*shared / "zips.py", kZipTool);
        zip_tool({"extract", fixture, *shared / "game_world"});
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / "worlds" / "game-1.16.100-v8.mcworld");
        if (GetParam().foreign_owner && ::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
        ASSERT_TRUE(fs::is_directory(*shared / "game_world"));
    }

    static std::string zip_tool(const std::vector<fs::path>& arguments) {
        std::string command = "python3 " + testkit::shell_quoted(*shared / "zips.py");
        for (const fs::path& argument : arguments) command += " " + testkit::shell_quoted(argument);
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
        return output;
    }

    // The case's layout in a folder of its own, with one more note when given.
    fs::path make_layout(const std::string& name, const std::string& extra_note = {}) {
        const fs::path layout = temp / name;
        for (const std::string& world : GetParam().worlds) {
            fs::create_directories(layout / world);
            fs::copy(*shared / "game_world", layout / world, fs::copy_options::recursive);
        }
        std::vector<std::string> notes = GetParam().notes;
        if (!extra_note.empty()) notes.push_back(extra_note);
        for (const std::string& note : notes) {
            if (note.ends_with('/')) {
                fs::create_directories(layout / note);
                continue;
            }
            fs::create_directories((layout / note).parent_path());
            testkit::write_file_text(layout / note, "note " + note);
        }
        return layout;
    }

    static testkit::TempDir* shared;
    testkit::TempDir temp;
};

testkit::TempDir* ArchiveWriteBack::shared = nullptr;

// A file LevelDB or the world's close writes: the placement may change these.
bool placed_world_file(const std::string& world, const std::string& name) {
    return name.starts_with(world + "db/") || name == world + "level.dat";
}

void expect_rest_kept(const Listing& before, const Listing& after, const std::string& world) {
    for (const auto& [name, copies] : before) {
        if (placed_world_file(world, name)) continue;
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << "lost: " << name;
        EXPECT_EQ(found->second, copies) << name;
    }
    for (const auto& [name, content] : after) {
        EXPECT_TRUE(before.contains(name) || name.starts_with(world + "db/")) << "new entry: " << name;
    }
    EXPECT_TRUE(after.contains(world + "level.dat"));
    EXPECT_TRUE(after.contains(world + "db/CURRENT"));
}

std::vector<std::string> leftovers_beside(const fs::path& archive) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(archive.parent_path())) {
        if (entry.path().filename().string().find(".korvel_tmp-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::string with_archive(std::string text, const fs::path& archive) {
    const std::string marker = "{archive}";
    if (const std::size_t at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), archive);
    return text;
}

TEST_P(ArchiveWriteBack, KeepsWhatLiesBesideTheWorldOrRefusesWhole) {
    const ArchiveCase& c = GetParam();
    InstalledRegistry registry;
    const fs::path archive = fs::weakly_canonical(temp.path()) / "place" / "w.mcworld";
    fs::create_directories(archive.parent_path());
    // The archive (unless the placement creates it), and the newer save another program moves to its name.
    const fs::path newer_save = temp / "newer.mcworld";
    const bool new_archive = c.meanwhile == Meanwhile::saved_into_the_new_name;
    std::vector<fs::path> build{"build"};
    if (c.deflated_folders) build.emplace_back("--deflated-folders");
    for (const std::string& name : c.twice) build.insert(build.end(), {"--earlier", name});
    build.insert(build.end(), {make_layout("layout"), new_archive ? newer_save : archive});
    if (c.meanwhile == Meanwhile::newer_save_moved_over) {
        build.insert(build.end(), {make_layout("newer", "newer.txt"), newer_save});
    }
    const Listing before = parse_listing(zip_tool(build));
    if (c.foreign_owner) {
        ASSERT_EQ(::chown(archive.c_str(), kForeignOwner, kForeignGroup), 0);
        fs::permissions(archive, kForeignMode);
    }
    const std::vector<std::uint8_t> bytes_before =
        new_archive ? std::vector<std::uint8_t>{} : testkit::read_file_bytes(archive);

    // Another program saves over the archive once the placement is packing it.
    WorldOpenOptions options = testkit::writable_options(temp.path());
    bool moved = false;
    options.packing = [&](std::uint64_t, std::uint64_t) {
        if (c.meanwhile == Meanwhile::nothing || moved) return;
        moved = true;
        fs::rename(newer_save, archive);
    };
    const std::vector<std::uint8_t> newer_bytes =
        c.meanwhile != Meanwhile::nothing ? testkit::read_file_bytes(newer_save) : std::vector<std::uint8_t>{};
    const ChunkData column =
        testkit::make_column({kPlacedSubChunk}, {registry.id_of("minecraft:gold_block")}, registry.air(), 5);

    Result<void> placed = make_ok();
    {
        auto opened = BedrockWorldAdapter::open(archive, options);
        placed = opened.ok ? opened.value.save_chunk(kPlacedChunk, column) : forward_error<void>(opened);
        if (placed.ok) placed = opened.value.commit();
    }
    EXPECT_EQ(moved, c.meanwhile != Meanwhile::nothing);
    EXPECT_TRUE(leftovers_beside(archive).empty());
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);

    if (!c.refusal.empty()) {
        ASSERT_FALSE(placed.ok);
        EXPECT_EQ(placed.error, with_archive(c.refusal, archive));
        EXPECT_EQ(testkit::read_file_bytes(archive), moved ? newer_bytes : bytes_before);
        return;
    }
    ASSERT_TRUE(placed.ok) << placed.error;
    ASSERT_EQ(c.worlds.size(), 1u);
    expect_rest_kept(before, parse_listing(zip_tool({"list", archive})), c.worlds.front());
    if (c.foreign_owner) {
        struct stat status {};
        ASSERT_EQ(::stat(archive.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kForeignOwner);
        EXPECT_EQ(status.st_gid, kForeignGroup);
        EXPECT_EQ(fs::perms(status.st_mode & 07777), kForeignMode);
    }

    auto reopened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    ASSERT_TRUE(reopened.ok) << reopened.error;
    EXPECT_EQ(reopened.value.world_path.lexically_relative(reopened.value.spool_directory),
              fs::path(c.worlds.front().empty() ? "." : c.worlds.front().substr(0, c.worlds.front().size() - 1)));
    const Result<ChunkData> loaded = reopened.value.load_chunk(kPlacedChunk);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_TRUE(loaded.value.subchunks.contains(kPlacedSubChunk));
    EXPECT_EQ(loaded.value.subchunks.at(kPlacedSubChunk).layers, column.subchunks.at(kPlacedSubChunk).layers);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveWriteBack, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel
