#pragma once
// Reading the mapping-asset JSON files: one parser whose buffers serve every
// file in turn, and the few ways the loader looks at a value. Values read the
// way the loader always has: an object's members in byte order of their keys,
// a repeated key holding its last value; numbers typed as written; the
// library's own parse and type errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#ifndef KORVEL_SIMDJSON_DEFINITIONS
#error "a file that includes simdjson needs the package's definitions: list it in CMakeLists.txt"
#endif
#include <simdjson.h>

#include "blocks/block_state.hpp"
#include "platform/mapped_file.hpp"

namespace korvel {

using AssetValue = simdjson::dom::element;

struct AssetMember {
    std::string_view key;
    AssetValue value;
};

// How an optional asset file stands before it is read.
enum class AssetFileStatus { missing, present };

AssetFileStatus asset_file_status(const std::filesystem::path& path);

// How an integer written "-0" reads. The fast parser cannot tell it from "0",
// so such a document is read again: as a signed number that wraps to 0 (never
// an unsigned integer), or as the integer 0 it is in the JSON library's model.
enum class SignedZero { signed_number, integer };

class AssetJsonReader {
public:
    explicit AssetJsonReader(SignedZero signed_zero = SignedZero::signed_number) : signed_zero_(signed_zero) {}
    ~AssetJsonReader();
    AssetJsonReader(const AssetJsonReader&) = delete;
    AssetJsonReader& operator=(const AssetJsonReader&) = delete;

    // Parses the first complete JSON value of the file; whatever follows it is
    // not examined. Empty when the file cannot be opened; syntax errors throw.
    // The value stays valid until the next read.
    std::optional<AssetValue> read(const std::filesystem::path& path);
    // Gives back the parser's buffers and the file; the last value read is gone.
    void release();

private:
    AssetValue parse_mapped(std::string_view padded_bytes);
    AssetValue parse_through_library(std::istream& stream);

    SignedZero signed_zero_;
    simdjson::dom::parser parser_;
    std::optional<platform::MappedFile> file_;
    simdjson::padded_string rewritten_;
};

// The members in key order, each key once with its last value; empty for a non-object.
std::vector<AssetMember> object_members(AssetValue object);
// The last member of that key; empty when absent or when the value is no object.
std::optional<AssetValue> find_member(AssetValue object, std::string_view key);

inline bool is_object(AssetValue value) { return value.type() == simdjson::dom::element_type::OBJECT; }
inline bool is_array(AssetValue value) { return value.type() == simdjson::dom::element_type::ARRAY; }
inline bool is_string(AssetValue value) { return value.type() == simdjson::dom::element_type::STRING; }
// The JSON library's word for the value's type ("object", "number", ...).
const char* asset_type_name(AssetValue value);
// Elements or members; 0 for a scalar.
std::size_t child_count(AssetValue value);

// A JSON number written as a non-negative integer: no sign, fraction or exponent.
bool is_unsigned_integer(AssetValue value);
// The text of a string; another type throws the library's type error.
std::string_view asset_string(AssetValue value);
// The wrapping reads of numbers (booleans as 0/1 for the 32-bit one).
std::uint32_t asset_number_as_u32(AssetValue value);
std::uint64_t asset_number_as_u64(AssetValue value);

// "byte", "short", "int", "long" or "string"; empty for any other word.
std::optional<BlockStatePropertyType> property_type_from_word(std::string_view word);

}  // namespace korvel
