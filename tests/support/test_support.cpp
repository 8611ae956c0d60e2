/*
 * Locates the project's folders from compile-time definitions and gives tests their files,
 * temporary folders, shell commands and environment changes. Temporary folders and environment
 * changes are undone by destructors, so a test that leaves early still cleans up. The whole-file
 * byte helpers throw on failure, while the command helper reports failure through its return
 * value.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace korvel::testkit {

fs::path source_dir() { return fs::path(KORVEL_SOURCE_DIR); }
fs::path binary_dir() { return fs::path(KORVEL_BINARY_DIR); }
fs::path fixtures_dir() { return fs::path(KORVEL_FIXTURES_DIR); }
bool missing_fixture_fails() { return std::getenv("CI") != nullptr; }

fs::path assets_dir() { return fs::path(KORVEL_ASSETS_DIR); }
fs::path node_modules_dir() { return source_dir() / "tests" / "node" / "node_modules"; }

fs::path air_only_assets_dir() {
    // Declared before the assets path because its initializer builds inside this folder; being
    // static, the folder stays until the program exits.
    static const TempDir folder;
    static const fs::path assets = [] {
        const fs::path made = folder / "assets";
        fs::create_directories(made / "block_upgrade_schemas");
        write_file_text(made / "block_upgrade_schemas" / "0000_none.json", "{}");
        write_file_text(made / "block_mappings_v1.json", R"({"schema": 1, "palette": [{"name": "minecraft:air"}]})");
        return made;
    }();
    return assets;
}

TempDir::TempDir() {
    path_ = platform::system_temp_directory() / platform::unique_name("korvel_test_");
    fs::create_directories(path_);
}

TempDir::~TempDir() { platform::remove_quietly(path_); }

std::vector<std::uint8_t> read_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // One read of the whole size: a character iterator costs seconds per
    // megabyte under the sanitizers.
    std::vector<std::uint8_t> bytes(fs::file_size(file));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrinks between the size query and the read gives a short count and throws,
    // rather than returning trailing zeros.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

// The ending must fit within the requested bytes. For 12 bytes and ".txt", two characters take 6,
// a third would make 13, so two letters "a" fill the gap: 6 + 2 + 4 = 12.
std::string name_of_bytes(std::size_t bytes, const std::string& ending) {
    const std::string character = "字";
    std::string name;
    while (name.size() + character.size() + ending.size() <= bytes) name += character;
    name.append(bytes - name.size() - ending.size(), 'a');
    return name + ending;
}

std::string read_file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_file_text(const fs::path& file, const std::string& text) {
    write_file_bytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Drains the pipe even when no output is wanted, so the command can't block on a full pipe
    // before it is waited for.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        if (output != nullptr) output->append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ended_process_id() {
    std::string output;
    // Single quotes keep the outer shell from expanding $$, so the inner shell prints its own id;
    // it has been waited for by the time this returns.
    if (run_command("sh -c 'echo $$'", &output) != 0) return "0";
    return output.substr(0, output.find('\n'));
}

// Keeps the name pointer without copying it, so the name must outlive the object. The old value is
// copied before the change, and had_ tells an empty variable from an unset one.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
        had_ = true;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_, old_.c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

}  // namespace korvel::testkit
