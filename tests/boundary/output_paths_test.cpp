// What every writer does with the path it is given: a missing folder, a
// folder, a full disk, a device, a FIFO (also for a conversion that fails),
// a symbolic link and names of up to 255 bytes. Devices and FIFOs
// are made in the test's own folder; no entry of the system's /dev is used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/format_catalogue.hpp"
#include "api/writer_dispatch.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "support/failing_structure.hpp"
#include "support/file_size_limit.hpp"
#include "support/generated_structure.hpp"
#include "support/small_registry.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The character devices the null and full devices are, copied by number.
constexpr unsigned kMemoryMajor = 1;
constexpr unsigned kNullMinor = 3;
constexpr unsigned kFullMinor = 7;

struct WriterCase {
    const char* format;
    StructureId target;
    const char* file_name;
    // The writer's own text before the path when the file cannot be made.
    const char* create_text;
    // The writer's own text before the path when the system refuses a write:
    // that of the first file it writes, its output or a temporary file.
    const char* write_text;
};

const WriterCase kWriters[] = {
    {"Schematic", kSchematicId, "out.schematic", "无法创建 Schematic: ",
     "序列化 Schematic 失败: file error: flushing the compressed output failed"},
    {"SchemV1", kSchemV1Id, "out.schem", "无法创建 Schem: ", "写入 Schem 临时 BlockData 失败"},
    {"SchemV2", kSchemV2Id, "out.schem", "无法创建 Schem: ", "写入 Schem 临时 BlockData 失败"},
    {"Litematic", kLitematicId, "out.litematic", "无法创建 Litematic: ",
     "序列化 Litematic 失败: file error: flushing the compressed output failed"},
    {"AxiomBP", kAxiomBpId, "out.bp", "无法创建 AxiomBP: ",
     "序列化 AxiomBP 方块数据失败: file error: flushing the compressed output failed"},
    {"MCStructure", kMcStructureId, "out.mcstructure", "无法创建 MCStructure: ", "写入 MCStructure 失败"},
    {"BDX", kBdxId, "out.bdx", "BDX writer 失败: 无法创建 BDX: ", "BDX writer 失败: 写入 BDX 压缩流失败"},
    {"MCFunction", kMcFunctionId, "out.mcfunction", "无法创建 MCFunction 文件: ", "MCFunction writer 写入任务输出失败"},
    {"IBImport", kIbImportId, "out.IBImport", "无法创建 IBImport: ",
     "序列化 IBImport 失败: 写入 IBImport 段数据失败"},
    {"FuHongV4", kFuHongV4Id, "out.json", "无法创建 FuHongV4: ", "写入 FuHongV4 失败"},
    {"FuHongV5", kFuHongV5Id, "out.fhv5", "无法创建 FuHongV5: ", "写入 FuHongV5 失败"},
};

TEST(OutputPaths, EveryWritableFormatHasItsRow) {
    std::vector<StructureId> writable;
    for (const FormatDescriptor& row : format_descriptors()) {
        if (row.has_writer) writable.push_back(row.id);
    }
    std::vector<StructureId> listed;
    for (const WriterCase& row : kWriters) listed.push_back(row.target);
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(writable));
}

// Reads what one writer puts into a FIFO, on a thread of its own.
class FifoDrain {
public:
    explicit FifoDrain(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { drain(); }) {}
    ~FifoDrain() { finish(); }
    FifoDrain(const FifoDrain&) = delete;
    FifoDrain& operator=(const FifoDrain&) = delete;

    // The bytes read; a reader still waiting for a writer that never came is
    // let go by one that opens the FIFO and writes nothing.
    std::vector<std::uint8_t> finish() {
        while (!done_) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }

private:
    void drain() {
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char piece[4096];
            for (ssize_t got; (got = ::read(fd, piece, sizeof piece)) > 0;) bytes_.insert(bytes_.end(), piece, piece + got);
            ::close(fd);
        }
        done_ = true;
    }

    fs::path fifo_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Whether the test may make device nodes here and open them: it takes root,
// and a folder mounted without devices refuses the open.
bool make_device(const fs::path& path, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(kMemoryMajor, minor)) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool is_device(const fs::path& path, unsigned minor) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(kMemoryMajor, minor);
}

// Fills the small file system to its last byte.
void fill(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class OutputPath : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        registry = testkit::build_small_registry(
            {.states = {{0, testkit::plain_state("minecraft:air")}, {1, testkit::plain_state("minecraft:stone")}}});
        // The temporary files of the writers and of outputs written through.
        fs::create_directories(dir / "temporary");
        fs::create_directories(dir / "reference");
    }

    Result<void> write(const fs::path& output) {
        const testkit::GeneratedStructure stone({2, 2, 2}, [](int x, int, int) { return x == 0 ? 1u : 0u; }, 0);
        return write_from(stone, output);
    }

    Result<void> write_from(const IStructure& source, const fs::path& output) {
        ConversionOptions options;
        options.limits.allow_temporary_spool = true;
        return writer_for_target(GetParam().target)(source, *registry, output, options);
    }

    // The bytes of the output written to a regular file of the same name.
    std::vector<std::uint8_t> reference() {
        const fs::path file = dir / "reference" / GetParam().file_name;
        const Result<void> written = write(file);
        EXPECT_TRUE(written.ok) << written.error;
        return testkit::read_file_bytes(file);
    }

    void expect_no_temporary_left() {
        EXPECT_EQ(entries_of(dir / "temporary"), std::vector<fs::path>{});
    }

    testkit::TempDir dir;
    testkit::ScopedEnv tmpdir{"TMPDIR", (dir / "temporary").c_str()};
    std::unique_ptr<RuntimeRegistry> registry;
};

TEST_P(OutputPath, MissingFolderIsNamedWithTheSystemsReason) {
    const fs::path output = dir / "missing" / GetParam().file_name;
    EXPECT_EQ(write(output).error, GetParam().create_text + output.string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_P(OutputPath, FolderIsNamedAsOne) {
    const fs::path output = dir / GetParam().file_name;
    fs::create_directories(output / "inner");
    EXPECT_EQ(write(output).error, GetParam().create_text + output.string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(output / "inner"));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<fs::path>{GetParam().file_name, "reference", "temporary"}));
}

TEST_P(OutputPath, FullDiskIsNamedWithTheSystemsReason) {
    testkit::SmallTmpfs small(dir / "small");
    if (small.path().empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here; the full device case stands in";
    fill(small.path());
    const fs::path output = small.path() / GetParam().file_name;
    const Result<void> written = write(output);
    EXPECT_FALSE(written.ok);
    EXPECT_THAT(written.error, ::testing::HasSubstr(output.string() + ": No space left on device"));
    EXPECT_EQ(entries_of(small.path()), std::vector<fs::path>{"filler"});
}

// A write the system refuses (files may not grow, as on a full disk) names
// the file and the system's reason after the writer's own text, and leaves
// nothing behind. One thread: the commands go straight into the output.
TEST_P(OutputPath, RefusedWriteNamesTheFileAndTheReason) {
    constexpr Size kCheckerboard{64, 16, 64};
    const testkit::GeneratedStructure checkerboard(
        kCheckerboard, [](int x, int y, int z) { return (x + y + z) % 2 == 0 ? 1u : 0u; }, 0);
    const fs::path output = dir / GetParam().file_name;
    ConversionOptions options;
    options.limits.allow_temporary_spool = true;
    options.limits.threads = 1;
    Result<void> written = make_ok();
    {
        const testkit::FileSizeLimit nothing_grows(0);
        written = writer_for_target(GetParam().target)(checkerboard, *registry, output, options);
    }
    ASSERT_FALSE(written.ok);
    const std::string lead = GetParam().write_text + std::string(": ");
    const std::string reason = ": File too large";
    ASSERT_TRUE(written.error.starts_with(lead) && written.error.ends_with(reason)) << written.error;
    const fs::path named = written.error.substr(lead.size(), written.error.size() - lead.size() - reason.size());
    EXPECT_TRUE(named == output || named.parent_path() == dir / "temporary") << named;
    EXPECT_EQ(entries_of(dir.path()), (std::vector<fs::path>{"reference", "temporary"}));
    expect_no_temporary_left();
}

TEST_P(OutputPath, DeviceIsWrittenThroughNeverReplaced) {
    const fs::path null = dir / GetParam().file_name;
    if (!make_device(null, kNullMinor)) GTEST_SKIP() << "device nodes cannot be made or opened here";
    const Result<void> written = write(null);
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_TRUE(is_device(null, kNullMinor));

    const fs::path full = dir / "full" / GetParam().file_name;
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_device(full, kFullMinor));
    const Result<void> refused = write(full);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr(full.string() + ": No space left on device"));
    EXPECT_TRUE(is_device(full, kFullMinor));
    expect_no_temporary_left();
}

TEST_P(OutputPath, FifoGetsTheBytesOfARegularFile) {
    const std::vector<std::uint8_t> expected = reference();
    const fs::path fifo = dir / GetParam().file_name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoDrain drain(fifo);
    const Result<void> written = write(fifo);
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_EQ(drain.finish(), expected);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    expect_no_temporary_left();
}

enum class Failure { source, full_temporary_folder };

// A FIFO is opened only once the output is whole: a conversion that fails
// before never opens it (and so never waits for a reader), and its message
// names its own cause rather than the FIFO.
TEST_P(OutputPath, FifoIsNeverOpenedByAConversionThatFails) {
    constexpr auto kPatience = std::chrono::seconds(60);
    for (const Failure failure : {Failure::source, Failure::full_temporary_folder}) {
        SCOPED_TRACE(failure == Failure::source ? "source" : "full temporary folder");
        std::optional<testkit::SmallTmpfs> small;
        std::optional<testkit::ScopedEnv> full_tmpdir;
        if (failure == Failure::full_temporary_folder) {
            small.emplace(dir / "small");
            if (small->path().empty()) continue;  // mounting a tmpfs is not allowed here
            fill(small->path());
            full_tmpdir.emplace("TMPDIR", small->path().c_str());
        }
        const fs::path fifo = dir / GetParam().file_name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const testkit::FailingStructure failing({20, 4, 20}, "来源读取失败");
        const testkit::GeneratedStructure stone({2, 2, 2}, [](int, int, int) { return 1u; }, 0);
        const IStructure& source = failure == Failure::source ? static_cast<const IStructure&>(failing) : stone;
        auto pending = std::async(std::launch::async, [&] { return write_from(source, fifo); });
        if (pending.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the writer waits in the FIFO's open before its output is whole";
            FifoDrain(fifo).finish();
        }
        const Result<void> written = pending.get();
        EXPECT_FALSE(written.ok);
        EXPECT_THAT(written.error, ::testing::Not(::testing::HasSubstr(fifo.string())));
        if (failure == Failure::source) {
            EXPECT_THAT(written.error, ::testing::HasSubstr("来源读取失败"));
        }
        fs::remove(fifo);
        if (small) {
            EXPECT_EQ(entries_of(small->path()), std::vector<fs::path>{"filler"});
        }
    }
    expect_no_temporary_left();
}

// Names the file system takes, up to its 255 bytes, 72 Chinese characters
// among them: the temporary file beside the output still fits.
TEST_P(OutputPath, LongestNamesAreWritten) {
    for (const std::size_t length : {214u, 250u, 255u}) {
        const std::string name = testkit::name_of_bytes(length, GetParam().file_name);
        const Result<void> written = write(dir / name);
        EXPECT_TRUE(written.ok) << length << ": " << written.error;
        // Some formats carry the file's name (AxiomBP), so the reference bears the same one.
        ASSERT_TRUE(write(dir / "reference" / name).ok);
        EXPECT_EQ(testkit::read_file_bytes(dir / name), testkit::read_file_bytes(dir / "reference" / name)) << length;
        fs::remove(dir / name);
        EXPECT_EQ(entries_of(dir.path()), (std::vector<fs::path>{"reference", "temporary"})) << length;
    }
}

// Nothing can be written into a socket by opening it: refused, and left there.
TEST_P(OutputPath, SocketIsRefusedNeverReplaced) {
    const fs::path socket_path = dir / GetParam().file_name;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(write(socket_path).error, GetParam().create_text + socket_path.string() + ": No such device or address");
    ::close(listener);
    EXPECT_TRUE(fs::is_socket(socket_path));
    expect_no_temporary_left();
}

// A link is replaced by the file, as any file is; what it names stays.
TEST_P(OutputPath, SymbolicLinkIsReplacedItsTargetKept) {
    const std::vector<std::uint8_t> expected = reference();
    testkit::write_file_text(dir / "named.txt", "keep");
    const fs::path link = dir / GetParam().file_name;
    fs::create_symlink(dir / "named.txt", link);
    const Result<void> written = write(link);
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(testkit::read_file_bytes(link), expected);
    EXPECT_EQ(testkit::read_file_text(dir / "named.txt"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputPath, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.format); });

}  // namespace
}  // namespace korvel
