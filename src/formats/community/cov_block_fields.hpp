#pragma once
// The values a CovStructure document carries for one block: JSON scalars read
// as integers, the members of a palette entry or inline block, and how such a
// description resolves to a runtime id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/runtime_registry.hpp"

namespace korvel {

enum class JsonKind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, binary, object, array };

// One scalar event of the SAX parser; `text` points into the parser's buffer.
struct CovScalar {
    JsonKind kind = JsonKind::null;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string_view text;
};

// Signed integers; unsigned ones up to INT64_MAX; finite floats in
// [-2^63, 2^63) truncated toward zero; texts that are entirely a decimal
// integer once blanks, tabs, CR and LF are trimmed. Nothing else.
std::optional<std::int64_t> scalar_to_int64(const CovScalar& scalar);

// Keys whose presence makes an object of a keyed palette an entry.
bool is_block_key(std::string_view member);

// The recognised members of an entry object; a member holding a value of the
// wrong kind counts as absent, and the last occurrence decides.
struct BlockFields {
    std::optional<std::string> name;
    std::optional<std::string> block;
    std::optional<std::string> id;
    std::optional<std::int64_t> val;
    std::optional<std::int64_t> data;
    std::optional<std::int64_t> meta;
    std::optional<std::int64_t> damage;
    std::optional<std::int64_t> value;
    bool has_block_keys = false;
};

void record_block_field(BlockFields& fields, std::string_view member, const CovScalar& scalar);
// The member's value is an array or object: a recognised member becomes absent.
void record_block_container(BlockFields& fields, std::string_view member);

struct CovBlock {
    std::string name;
    std::optional<std::int64_t> data;
};

CovBlock cov_block_of(const BlockFields& fields);

// Empty or "minecraft:air" in any ASCII case, once blanks, tabs, CR and LF are trimmed.
bool is_air_block_name(std::string_view name);

// The name as a Bedrock block text with its data value when it has one, else
// "minecraft:unknown".
std::uint32_t resolve_cov_block(RuntimeRegistry& registry, const CovBlock& block);

}  // namespace korvel
