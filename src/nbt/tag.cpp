/*
 * Holds the type-number helpers and the parts of the tag base that are the same for every concrete
 * class. create() turns a type number into a default-valued tag, for which it needs the concrete
 * classes from nbt_tags.hpp. The names from tag_type_name() serve both the stream operator and the
 * tags' error messages.
 */
#include "nbt/tag.hpp"

#include <ostream>
#include <stdexcept>
#include <string>

#include "nbt/nbt_tags.hpp"

namespace nbt {

// Takes an int so that a raw number can be checked before a cast: 12 passes, 13 and -1 fail, and 0
// passes only with allow_end.
bool is_valid_type(int type, bool allow_end) noexcept {
    return (type > 0 && type <= 12) || (allow_end && type == 0);
}

const char* tag_type_name(tag_type type) noexcept {
    switch (type) {
        case tag_type::End: return "end";
        case tag_type::Byte: return "byte";
        case tag_type::Short: return "short";
        case tag_type::Int: return "int";
        case tag_type::Long: return "long";
        case tag_type::Float: return "float";
        case tag_type::Double: return "double";
        case tag_type::Byte_Array: return "byte_array";
        case tag_type::String: return "string";
        case tag_type::List: return "list";
        case tag_type::Compound: return "compound";
        case tag_type::Int_Array: return "int_array";
        case tag_type::Long_Array: return "long_array";
        case tag_type::Null: return "null";
    }
    // Reached only by a number outside the enumeration, such as 13 cast to tag_type.
    return "invalid";
}

std::ostream& operator<<(std::ostream& os, tag_type type) { return os << tag_type_name(type); }

// *this is an lvalue even here, so std::move is needed to call the rvalue-only move_clone().
std::unique_ptr<tag> tag::clone() && { return std::move(*this).move_clone(); }

std::unique_ptr<tag> tag::create(tag_type type) {
    switch (type) {
        case tag_type::Byte: return std::make_unique<tag_byte>();
        case tag_type::Short: return std::make_unique<tag_short>();
        case tag_type::Int: return std::make_unique<tag_int>();
        case tag_type::Long: return std::make_unique<tag_long>();
        case tag_type::Float: return std::make_unique<tag_float>();
        case tag_type::Double: return std::make_unique<tag_double>();
        case tag_type::Byte_Array: return std::make_unique<tag_byte_array>();
        case tag_type::String: return std::make_unique<tag_string>();
        case tag_type::List: return std::make_unique<tag_list>();
        case tag_type::Compound: return std::make_unique<tag_compound>();
        case tag_type::Int_Array: return std::make_unique<tag_int_array>();
        case tag_type::Long_Array: return std::make_unique<tag_long_array>();
        // Both leave the switch for the throw below; Null gives "Invalid tag type: -1".
        case tag_type::End:
        case tag_type::Null: break;
    }
    throw std::invalid_argument("Invalid tag type: " + std::to_string(static_cast<int>(type)));
}

}  // namespace nbt
