/*
 * Builds the input for the MCStructure tests without using the NBT library. LeNbt appends raw
 * bytes, and mcstructure_document uses it to write a whole document, in which a Part set in McDoc
 * takes the place of the regular content. LeNbt checks nothing: the caller has to follow each tag
 * with its payload, give the right list counts and close each compound with end(). The finished
 * string goes to write_bytes or straight to a comparison.
 */
#include "mcstructure/mcstructure_test_support.hpp"

#include <fstream>
#include <memory>

#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::mcstructure_test {

LeNbt& LeNbt::tag(std::uint8_t type, const std::string& name) { return u8(type).text(name); }
LeNbt& LeNbt::u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}
LeNbt& LeNbt::i16(std::int16_t v) {
    // The lowest byte goes first: 258 becomes 2, 1. The cast to unsigned keeps a negative value's
    // bits, so -1 becomes two bytes of 255.
    for (int s = 0; s < 16; s += 8) u8(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> s));
    return *this;
}
LeNbt& LeNbt::i32(std::int32_t v) {
    for (int s = 0; s < 32; s += 8) u8(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
    return *this;
}
LeNbt& LeNbt::i64(std::int64_t v) {
    for (int s = 0; s < 64; s += 8) u8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> s));
    return *this;
}
LeNbt& LeNbt::text(const std::string& v) {
    // The length field has 16 bits and counts bytes, so a text must stay below 65,536 bytes.
    i16(static_cast<std::int16_t>(v.size()));
    bytes_ += v;
    return *this;
}

namespace {

// Writes the payload only. It follows a tag(9, ...) header, or stands bare as an element of an
// outer list.
void int_list(LeNbt& n, const std::vector<std::int32_t>& values) {
    n.list(3, static_cast<std::int32_t>(values.size()));
    for (const std::int32_t v : values) n.i32(v);
}

void palette_entries(LeNbt& n, const McDoc& doc) {
    n.tag(9, "block_palette").list(10, static_cast<std::int32_t>(doc.palette.size()));
    for (const PaletteEntry& entry : doc.palette) {
        // An element of a list has neither type nor name in front, so the entry starts with its
        // first child.
        n.tag(8, "name").text(entry.name).tag(10, "states");
        if (entry.states) entry.states(n);
        n.end().tag(3, "version").i32(18168865).end();
    }
}

void position_data(LeNbt& n, const McDoc& doc) {
    n.tag(10, "block_position_data");
    for (const auto& [key, children] : doc.position_data) {
        n.tag(10, key);
        // Unlike the optional parts of McDoc, this one is called without a check, so each key
        // needs a callable Part.
        children(n);
        n.end();
    }
    n.end();
}

}  // namespace

// A replacement part ending in _tag must write its own tag header, since the regular one is
// skipped along with the content.
std::string mcstructure_document(const McDoc& doc) {
    LeNbt n;
    n.tag(10, "").tag(3, "format_version").i32(1);
    if (doc.size_tag) {
        doc.size_tag(n);
    } else {
        n.tag(9, "size");
        int_list(n, doc.size);
    }
    if (doc.root_extra) doc.root_extra(n);
    n.tag(10, "structure");
    if (doc.block_indices_tag) {
        doc.block_indices_tag(n);
    } else {
        n.tag(9, "block_indices").list(9, 2);
        int_list(n, doc.layer0);
        int_list(n, doc.layer1);
    }
    n.tag(9, "entities").list(10, 0);
    if (doc.structure_extra) doc.structure_extra(n);
    if (doc.palette_tag) {
        doc.palette_tag(n);
    } else {
        n.tag(10, "palette").tag(10, "default");
        // default_children stands in for both the block palette and the position data, while
        // palette_tag above replaces the whole palette compound.
        if (doc.default_children) {
            doc.default_children(n);
        } else {
            palette_entries(n, doc);
            position_data(n, doc);
        }
        n.end().end();
    }
    n.end();
    n.tag(9, "structure_world_origin");
    int_list(n, {0, 0, 0});
    n.end();
    return n.bytes();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<RuntimeRegistry> make_small_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    using Type = BlockStatePropertyType;
    // The property types matter as much as the values: the writer picks the tag type from them, a
    // byte for upside_down_bit and an int for weirdo_direction.
    wanted.states = {
        {kAir, plain_state("minecraft:air")},
        {kStone, plain_state("minecraft:stone")},
        {kDirt, plain_state("minecraft:dirt")},
        {kWater, BlockState{"minecraft:water", {{"liquid_depth", Type::int_value, "0"}}, 0}},
        {kStairs, BlockState{"minecraft:oak_stairs",
                             {{"upside_down_bit", Type::byte_value, "0"}, {"weirdo_direction", Type::int_value, "1"}},
                             0}}};
    wanted.air = kAir;
    return testkit::build_small_registry(std::move(wanted));
}

}  // namespace korvel::mcstructure_test
