/*
 * Gives the IBImport and TIBI tests a small block registry and one directory of generated input
 * files. Test sources add entries to a shared JSON manifest during static initialisation; the
 * first call of GeneratedFiles::get() writes that manifest to disk and runs the Python generator
 * over it. An entry added after that call reaches no file, since the constructor works from a copy
 * and runs once.
 */
#include "ibimport/ibimport_test_support.hpp"

#include <fstream>
#include <stdexcept>

#include "formats/command_streams/tibi_key.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

// Held in a function so that it exists on first use: entries come from static initialisers in
// other sources, whose order relative to this one is not fixed.
nlohmann::json& manifest() {
    static nlohmann::json m = nlohmann::json{{"ibimport", nlohmann::json::array()},
                                             {"tibi", nlohmann::json::array()},
                                             {"md5", nlohmann::json::array()}};
    return m;
}

}  // namespace

std::unique_ptr<RuntimeRegistry> make_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kDirt, plain_state("minecraft:dirt")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kUnknown, plain_state("minecraft:unknown")},
                   {kStairs, BlockState{"minecraft:oak_stairs",
                                        {{"upside_down_bit", BlockStatePropertyType::byte_value, "0"},
                                         {"weirdo_direction", BlockStatePropertyType::int_value, "1"}},
                                        0}},
                   {kWool3, plain_state("minecraft:light_blue_wool")},
                   {kOakLogX, plain_state("minecraft:oak_log")}};
    wanted.air = kAir;
    wanted.tables.legacy_ids["minecraft:wool"][3] = kWool3;
    wanted.tables.java_ids.emplace("minecraft:oak_log[axis=x]", kOakLogX);
    return testkit::build_small_registry(std::move(wanted));
}

bool add_generated(const char* kind, nlohmann::json entry) {
    manifest()[kind].push_back(std::move(entry));
    return true;
}

nlohmann::json script_file(const std::string& name, const std::string& script, int key) {
    // The extra brace level makes "segments" an array holding one object, not the object itself.
    return nlohmann::json{{"name", name}, {"segments", {{{"key", key}, {"text", script}}}}};
}

const GeneratedFiles& GeneratedFiles::get() {
    static const GeneratedFiles files;
    return files;
}

GeneratedFiles::GeneratedFiles() {
    // Static, so the directory outlasts the constructor; dir_ keeps only its path.
    static testkit::TempDir dir;
    dir_ = dir.path();
    nlohmann::json m = manifest();
    m["tibi_key"] = std::string(kTibiKeyText);
    // The temporary stream closes at the end of this statement, so the manifest is complete before
    // Python opens it.
    std::ofstream(dir_ / "manifest.json") << m.dump();
    const std::string command = "/usr/bin/python3 " + (testkit::source_dir() / "tests/ibimport/make_files.py").string() +
                                " " + (dir_ / "manifest.json").string() + " " + dir_.string();
    if (testkit::run_command(command) != 0) throw std::runtime_error("the file generator failed: " + command);
}

}  // namespace korvel::ibimport_test
