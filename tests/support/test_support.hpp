#pragma once
// Shared helpers of the test programs: where the fixtures and build outputs
// are, and temporary folders that clean up after themselves.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testkit {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// ../shared/fixtures next to the project; tests that need a file of it go
// through KORVEL_REQUIRE_FIXTURE.
std::filesystem::path fixtures_dir();
// Under CI (`CI` set in the environment) a missing fixture fails its test;
// elsewhere the test skips with a message.
bool missing_fixture_fails();
// The generated mapping assets (assets/ of the project).
std::filesystem::path assets_dir();
// Node packages of the cross-checks (tests/node/node_modules).
std::filesystem::path node_modules_dir();
// An assets folder whose mapping knows only air, written once per program:
// contexts that need mapping data but name no block load it at once.
std::filesystem::path air_only_assets_dir();

// A fresh folder under the system temporary folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& file);
std::string read_file_text(const std::filesystem::path& file);
void write_file_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
void write_file_text(const std::filesystem::path& file, const std::string& text);

// A file name of exactly `bytes` bytes ending in `ending`: Chinese characters
// (three bytes each), then ASCII letters to make up the length.
std::string name_of_bytes(std::size_t bytes, const std::string& ending);

// Runs a shell command, returns its exit status and fills its standard output.
int run_command(const std::string& command, std::string* output = nullptr);

// The id of a process that has already ended, as text.
std::string ended_process_id();

// Sets an environment variable (unsets it for a null value) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace korvel::testkit

// Stops the current test when a fixture file is missing: a failure under CI, a skip elsewhere.
#define KORVEL_REQUIRE_FIXTURE(path)                                                \
    do {                                                                            \
        if (!std::filesystem::exists(path)) {                                       \
            if (::korvel::testkit::missing_fixture_fails()) {                       \
                GTEST_FAIL() << "fixture missing under CI: " << (path);             \
            }                                                                       \
            GTEST_SKIP() << "fixture missing: " << (path);                          \
        }                                                                           \
    } while (0)
