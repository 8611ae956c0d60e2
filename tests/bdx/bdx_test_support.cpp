/*
 * Builds the inputs of the BDX tests: command streams, packed files and a registry of ten block
 * states. The stream writers append to one string and return the same object, so the order of
 * calls is the order of bytes and a call on a named stream changes it. write_bdx takes the
 * finished bytes and packs them through the shell, so the brotli tool must be on the PATH.
 */
#include "bdx/bdx_test_support.hpp"

#include <stdexcept>

#include "blocks/state_text.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::bdx_test {

BdxStream BdxStream::with_header(const std::string& author) {
    BdxStream stream;
    // An empty author gives five bytes, which is why the first command lies at offset 5.
    stream.raw("BDX").text(author).u8(0);
    return stream;
}

BdxStream& BdxStream::u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

// High byte first: 300 is written as 01 2c.
BdxStream& BdxStream::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }

BdxStream& BdxStream::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
}

BdxStream& BdxStream::text(const std::string& v) { return raw(v).u8(0); }

// Adds no terminator, and NUL bytes inside the string are kept.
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
    // brotli runs last in the group, so its exit status is the one tested. The paths are in single
    // quotes and must not contain one.
    const std::string command = "{ printf 'BD@'; brotli -c -q 5 '" + raw.string() + "'; } > '" + file.string() + "'";
    if (testkit::run_command(command) != 0) throw std::runtime_error("packing failed: " + command);
    std::filesystem::remove(raw);
}

std::unique_ptr<RuntimeRegistry> make_bdx_registry(std::int32_t version) {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    const BlockStateProperty white{"color", BlockStatePropertyType::string_value, "white"};
    const BlockStateProperty orange{"color", BlockStatePropertyType::string_value, "orange"};
    wanted.states = {{kAir, plain_state("minecraft:air", version)},
                   {kStone, plain_state("minecraft:stone", version)},
                   {kDirt, plain_state("minecraft:dirt", version)},
                   {kChest, plain_state("minecraft:chest", version)},
                   {kBarrel, plain_state("minecraft:barrel", version)},
                   {kCommandBlock, plain_state("minecraft:command_block", version)},
                   {kRepeatingCommandBlock, plain_state("minecraft:repeating_command_block", version)},
                   {kChainCommandBlock, plain_state("minecraft:chain_command_block", version)},
                   {kWhiteWool, {"minecraft:wool", {white}, version}},
                   {kOrangeWool, {"minecraft:wool", {orange}, version}}};
    wanted.air = kAir;

    // Data values other than 0 and 1 are left unmapped on purpose of the default below, which the
    // placement tests reach with data 9.
    wanted.tables.legacy_ids["minecraft:wool"] = {{0, kWhiteWool}, {1, kOrangeWool}};
    wanted.tables.legacy_default_ids["minecraft:wool"] = kWhiteWool;
    wanted.tables.legacy_ids["minecraft:command_block"] = {{0, kCommandBlock}};
    wanted.tables.legacy_ids["minecraft:repeating_command_block"] = {{0, kRepeatingCommandBlock}};
    wanted.tables.legacy_ids["minecraft:chain_command_block"] = {{0, kChainCommandBlock}};
    // The position in this list is the pool index: 1 is dirt, and 5 is the first index out of
    // range.
    wanted.tables.bdx_117_ids = {kStone, kDirt, kChest, kAir, kBarrel};
    return testkit::build_small_registry(std::move(wanted));
}

}  // namespace korvel::bdx_test
