#pragma once
// Shared by the IBImport and TIBI tests: a small registry, and the files the
// Python generator builds from the layouts in one interpreter run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"

namespace korvel::ibimport_test {

// Air 0, stone 5, dirt 6, glass 7, unknown 9, oak stairs 20 (facing 1,
// upside_down_bit 0), legacy "wool" data 3 -> 40, Java "minecraft:oak_log[axis=x]" -> 32.
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7, kUnknown = 9, kStairs = 20, kWool3 = 40,
                               kOakLogX = 32;

std::unique_ptr<RuntimeRegistry> make_registry();

// The generated files, made once per program from every manifest entry.
class GeneratedFiles {
public:
    static const GeneratedFiles& get();
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    GeneratedFiles();
    std::filesystem::path dir_;
};

// Registers a manifest entry ("ibimport", "tibi" or "md5") at static
// initialisation, before the generator runs; gives true for a namespace-scope
// constant.
bool add_generated(const char* kind, nlohmann::json entry);

// An IBImport entry of one script segment with key `key`.
nlohmann::json script_file(const std::string& name, const std::string& script, int key = 0);

}  // namespace korvel::ibimport_test
