/*
 * Builds one fixed tag tree and turns trees into bytes, so that several tests can compare against
 * the same content. make_sample_document returns a new tree by value on each call, and a test may
 * change its own freely. serialize writes a tag in the chosen byte order, and the two converters
 * carry the result to and from the byte vectors that file helpers use.
 */
#pragma once
// A document that holds every tag type, nested lists and compounds, edge values
// and non-ASCII text, shared by the NBT tests and the cross-check.
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"

namespace nbt_test {

inline nbt::tag_compound make_sample_document() {
    nbt::tag_compound inner{{"name", "minecraft:chest"}, {"count", std::int8_t(64)}};
    nbt::tag_list items(nbt::tag_type::Compound);
    items.push_back(nbt::tag_compound(inner));
    items.push_back(nbt::tag_compound{{"name", "方块"}, {"damage", std::int16_t(-3)}});

    // No element type is given, so the list takes it from the first push; both inner lists are of
    // type List, whatever their lengths.
    nbt::tag_list nested;
    nested.push_back(nbt::tag_list::of<nbt::tag_int>({1, 2, 3}));
    nested.push_back(nbt::tag_list::of<nbt::tag_int>({-1}));

    // The long 0x0102030405060708 has eight different bytes, so any misplaced byte shows. The int
    // minimum is written as a subtraction because 2147483648 does not fit an int literal.
    nbt::tag_compound doc{
        {"byte", std::int8_t(-128)},
        {"short", std::int16_t(32767)},
        {"int", std::int32_t(-2147483647 - 1)},
        {"long", std::int64_t(0x0102030405060708)},
        {"float", 3.5f},
        {"double", -0.125},
        {"string", "héllo 世界"},
        {"empty_string", ""},
        {"bytes", nbt::tag_byte_array{-1, 0, 1, 127, -128}},
        {"ints", nbt::tag_int_array{std::numeric_limits<std::int32_t>::min(), 0, 0x7F00FF01}},
        {"longs", nbt::tag_long_array{std::numeric_limits<std::int64_t>::max(), -2, 0x1122334455667788}},
        {"items", std::move(items)},
        {"nested", std::move(nested)},
        {"strings", nbt::tag_list::of<nbt::tag_string>({"a", "bc"})},
        {"doubles", nbt::tag_list::of<nbt::tag_double>({1.0, -2.5})},
        {"empty_list", nbt::tag_list()},
        {"empty_compound", nbt::tag_compound()},
        {"deep", nbt::tag_compound{{"deeper", nbt::tag_compound{{"deepest", nbt::tag_long_array{}}}}}},
    };
    return doc;
}

// Takes the base type, so a list or array can be the root as well as a compound.
inline std::string serialize(const nbt::tag& t, endian::endian order, const std::string& name = "root") {
    std::ostringstream out;
    nbt::io::write_tag(name, t, out, order);
    return out.str();
}

inline std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string from_bytes(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace nbt_test
