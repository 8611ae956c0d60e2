#pragma once
// Little-endian NBT written byte by byte, MCStructure documents built from
// their parts, and a hand-made registry, so each test shows the bytes that
// matter to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::mcstructure_test {

class LeNbt {
public:
    LeNbt& tag(std::uint8_t type, const std::string& name);
    LeNbt& u8(std::uint8_t v);
    LeNbt& i16(std::int16_t v);
    LeNbt& i32(std::int32_t v);
    LeNbt& i64(std::int64_t v);
    LeNbt& text(const std::string& v);
    LeNbt& end() { return u8(0); }
    // A list header: element type and count.
    LeNbt& list(std::uint8_t element, std::int32_t count) { return u8(element).i32(count); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

using Part = std::function<void(LeNbt&)>;

struct PaletteEntry {
    std::string name;
    Part states;  // the children of "states"; none when empty
};

// A whole document; each part may be replaced to break it in one place.
struct McDoc {
    std::vector<std::int32_t> size{1, 1, 1};
    std::vector<std::int32_t> layer0{1};
    std::vector<std::int32_t> layer1{-1};
    std::vector<PaletteEntry> palette{{"minecraft:air", {}}, {"minecraft:stone", {}}};
    std::vector<std::pair<std::string, Part>> position_data;  // key -> children of the entry
    Part size_tag, block_indices_tag, palette_tag, default_children, root_extra, structure_extra;
};

std::string mcstructure_document(const McDoc& doc);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// Air 0, stone 5, dirt 6, water (liquid_depth 0) 8, oak stairs (weirdo_direction 1, upside_down_bit 0) 9.
std::unique_ptr<RuntimeRegistry> make_small_registry();
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kWater = 8, kStairs = 9;

using testkit::full_assets_context;

inline std::filesystem::path fixture(const std::string& name) {
    return testkit::fixtures_dir() / "mcstructure" / (name + ".mcstructure");
}

}  // namespace korvel::mcstructure_test
