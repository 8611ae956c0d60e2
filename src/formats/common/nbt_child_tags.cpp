/*
 * Finds children of a compound and reads them as numbers or text, with absence as an ordinary
 * result. The pointer from find_child_tag can go straight into the other functions, null included,
 * and both integer readers share integer_of, differing in how they narrow or default its result.
 */
#include "formats/common/nbt_child_tags.hpp"

#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"

namespace korvel {
namespace {

// The null test must precede the dereference. Narrower types widen with their sign, so a byte of
// -1 stays -1.
std::optional<std::int64_t> integer_of(const nbt::value* value) {
    if (value == nullptr || !*value) return std::nullopt;
    switch (value->get_type()) {
        case nbt::tag_type::Byte: return value->as<nbt::tag_byte>().get();
        case nbt::tag_type::Short: return value->as<nbt::tag_short>().get();
        case nbt::tag_type::Int: return value->as<nbt::tag_int>().get();
        case nbt::tag_type::Long: return value->as<nbt::tag_long>().get();
        default: return std::nullopt;
    }
}

}  // namespace

const nbt::value* find_child_tag(const nbt::tag_compound& compound, std::string_view name) {
    const auto found = compound.find(name);
    // Points into the compound, so it must not outlive that child.
    return found == compound.end() ? nullptr : &found->second;
}

bool has_type(const nbt::value* value, nbt::tag_type type) {
    return value != nullptr && *value && value->get_type() == type;
}

// A long of 4294967301 (2^32 + 5) gives 5, and 2147483648 gives -2147483648.
std::optional<std::int32_t> tag_as_int32(const nbt::value* value) {
    const auto number = integer_of(value);
    if (!number) return std::nullopt;
    // Longs keep their low 32 bits, as the formats that store them expect.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number)));
}

std::string nbt_string_value(const nbt::value* value) {
    if (value == nullptr || !*value || value->get_type() != nbt::tag_type::String) return {};
    return value->as<nbt::tag_string>().get();
}

std::int64_t nbt_integer_value(const nbt::value* value) { return integer_of(value).value_or(0); }

}  // namespace korvel
