#include "bdx/bdx_test_support.hpp"

#include <stdexcept>

#include "blocks/state_text.hpp"
#include "support/test_support.hpp"

namespace korvel::bdx_test {

BdxStream BdxStream::with_header(const std::string& author) {
    BdxStream stream;
    stream.raw("BDX").text(author).u8(0);
    return stream;
}

BdxStream& BdxStream::u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

BdxStream& BdxStream::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }

BdxStream& BdxStream::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
}

BdxStream& BdxStream::text(const std::string& v) { return raw(v).u8(0); }

BdxStream& BdxStream::raw(const std::string& v) {
    bytes_ += v;
    return *this;
}

std::filesystem::path reference_script() { return testkit::source_dir() / "tests" / "bdx" / "bdx_reference.py"; }

std::string python_command() {
    // Debian's interpreter starts at once; a version manager's shim on the PATH may take seconds.
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

void write_bdx(const std::filesystem::path& file, const std::string& decoded) {
    const std::filesystem::path raw = file.string() + ".decoded";
    testkit::write_file_text(raw, decoded);
    const std::string command = "{ printf 'BD@'; brotli -c -q 5 '" + raw.string() + "'; } > '" + file.string() + "'";
    if (testkit::run_command(command) != 0) throw std::runtime_error("packing failed: " + command);
    std::filesystem::remove(raw);
}

std::unique_ptr<RuntimeRegistry> make_bdx_registry(std::int32_t version) {
    auto registry = std::make_unique<RuntimeRegistry>();
    const BlockStateProperty white{"color", BlockStatePropertyType::string_value, "white"};
    const BlockStateProperty orange{"color", BlockStatePropertyType::string_value, "orange"};
    PaletteInstall palette;
    palette.entries = {{kAir, {"minecraft:air", {}, version}},
                       {kStone, {"minecraft:stone", {}, version}},
                       {kDirt, {"minecraft:dirt", {}, version}},
                       {kChest, {"minecraft:chest", {}, version}},
                       {kBarrel, {"minecraft:barrel", {}, version}},
                       {kCommandBlock, {"minecraft:command_block", {}, version}},
                       {kRepeatingCommandBlock, {"minecraft:repeating_command_block", {}, version}},
                       {kChainCommandBlock, {"minecraft:chain_command_block", {}, version}},
                       {kWhiteWool, {"minecraft:wool", {white}, version}},
                       {kOrangeWool, {"minecraft:wool", {orange}, version}}};
    palette.air_runtime_id = kAir;
    palette.next_runtime_id = 100;
    registry->install_palette(std::move(palette));

    RegistryTables tables;
    tables.legacy_ids["minecraft:wool"] = {{0, kWhiteWool}, {1, kOrangeWool}};
    tables.legacy_default_ids["minecraft:wool"] = kWhiteWool;
    tables.legacy_ids["minecraft:command_block"] = {{0, kCommandBlock}};
    tables.legacy_ids["minecraft:repeating_command_block"] = {{0, kRepeatingCommandBlock}};
    tables.legacy_ids["minecraft:chain_command_block"] = {{0, kChainCommandBlock}};
    tables.bdx_117_ids = {kStone, kDirt, kChest, kAir, kBarrel};
    registry->install_tables(std::move(tables));
    return registry;
}

}  // namespace korvel::bdx_test
