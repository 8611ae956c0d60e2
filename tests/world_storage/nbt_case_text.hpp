#pragma once
// Cases of Java compounds in and Bedrock compounds out, both given as SNBT:
// the result is written as little-endian NBT and read back before it is
// compared, and described with its tag types when it differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/typed_nbt_text.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel::testkit {

inline nbt::tag_compound snbt(const std::string& text) { return std::move(parse_snbt(text)->as<nbt::tag_compound>()); }

// SNBT cannot give an empty list a type; empty lists compare untyped.
inline void untype_empty_lists(nbt::tag& tag) {
    if (tag.get_type() == nbt::tag_type::Compound) {
        for (auto& [key, value] : tag.as<nbt::tag_compound>()) untype_empty_lists(value.get());
    } else if (tag.get_type() == nbt::tag_type::List) {
        auto& list = tag.as<nbt::tag_list>();
        if (list.empty()) list.reset();
        for (nbt::value& value : list) untype_empty_lists(value.get());
    }
}

inline nbt::tag_compound read_back_le(const nbt::tag_compound& compound) {
    const std::vector<std::uint8_t> bytes = nbt_to_le_bytes(compound);
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    nbt::tag_compound read = std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second);
    untype_empty_lists(read);
    return read;
}

// Text of a tag for failure messages: values with their tag types.
inline std::string described(const nbt::tag& tag) {
    std::ostringstream out;
    switch (tag.get_type()) {
        case nbt::tag_type::Compound:
            out << '{';
            for (const auto& [key, value] : tag.as<nbt::tag_compound>()) out << key << ':' << described(value.get()) << ',';
            out << '}';
            break;
        case nbt::tag_type::List:
            out << "[" << tag.as<nbt::tag_list>().el_type() << ':';
            for (const nbt::value& value : tag.as<nbt::tag_list>()) out << described(value.get()) << ',';
            out << ']';
            break;
        case nbt::tag_type::String: out << '"' << tag.as<nbt::tag_string>().get() << '"'; break;
        case nbt::tag_type::Byte: out << int{tag.as<nbt::tag_byte>().get()} << 'b'; break;
        case nbt::tag_type::Short: out << tag.as<nbt::tag_short>().get() << 's'; break;
        case nbt::tag_type::Int: out << tag.as<nbt::tag_int>().get(); break;
        case nbt::tag_type::Long: out << tag.as<nbt::tag_long>().get() << 'L'; break;
        case nbt::tag_type::Float: out << tag.as<nbt::tag_float>().get() << 'f'; break;
        default: out << tag.get_type(); break;
    }
    return out.str();
}

// The compound, written and read back, against the SNBT of the expected one.
inline void expect_compound(const nbt::tag_compound& result, const std::string& expected_snbt, const char* label) {
    const nbt::tag_compound actual = read_back_le(result);
    const nbt::tag_compound expected = snbt(expected_snbt);
    EXPECT_EQ(actual, expected) << label << "\n  got " << described(actual) << "\n want " << described(expected);
}

}  // namespace korvel::testkit
