/*
 * Gathers the members of one palette entry or inline block as a parser reports them, then turns
 * them into a name with an optional data value, and that into a runtime id. record_block_field and
 * record_block_container update the same BlockFields while the object is open; cov_block_of reads
 * it once the object is closed, and resolve_cov_block takes its result.
 */
#include "formats/community/cov_block_fields.hpp"

#include <cmath>
#include <limits>

#include "blocks/block_text_resolver.hpp"
#include "blocks/state_text.hpp"
#include "blocks/unknown_block.hpp"
#include "core/text_trim.hpp"
#include "formats/community/whole_decimal.hpp"

namespace korvel {

namespace {

// A double holds 2^63 exactly but not INT64_MAX, which would round up to it, so the range test
// excludes this bound; casting 2^63 itself to int64 would be undefined.
constexpr double kTwoPow63 = 9223372036854775808.0;

std::optional<std::string>* text_field(BlockFields& fields, std::string_view member) {
    if (member == "name") return &fields.name;
    if (member == "block") return &fields.block;
    if (member == "id") return &fields.id;
    return nullptr;
}

std::optional<std::int64_t>* integer_field(BlockFields& fields, std::string_view member) {
    if (member == "val") return &fields.val;
    if (member == "data") return &fields.data;
    if (member == "meta") return &fields.meta;
    if (member == "damage") return &fields.damage;
    if (member == "value") return &fields.value;
    return nullptr;
}

// An empty text is passed over like an absent one: name "" with id "minecraft:stone" yields the
// id. The result refers into `fields` or to the static, so it must not outlive `fields`.
const std::optional<std::string>& first_named(const BlockFields& fields) {
    for (const auto* candidate : {&fields.name, &fields.block, &fields.id}) {
        if (candidate->has_value() && !(*candidate)->empty()) return *candidate;
    }
    static const std::optional<std::string> none;
    return none;
}

}  // namespace

std::optional<std::int64_t> scalar_to_int64(const CovScalar& scalar) {
    switch (scalar.kind) {
        case JsonKind::integer: return scalar.integer;
        case JsonKind::unsigned_integer:
            if (scalar.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
            return static_cast<std::int64_t>(scalar.unsigned_integer);
        case JsonKind::floating:
            if (!std::isfinite(scalar.floating) || scalar.floating < -kTwoPow63 || scalar.floating >= kTwoPow63) break;
            return static_cast<std::int64_t>(scalar.floating);
        case JsonKind::string: return parse_whole_int64(trim_whitespace(scalar.text));
        default: break;
    }
    return std::nullopt;
}

bool is_block_key(std::string_view member) {
    return member == "name" || member == "states" || member == "properties" || member == "id" ||
           member == "block" || member == "data" || member == "meta";
}

void record_block_field(BlockFields& fields, std::string_view member, const CovScalar& scalar) {
    // Set by the key alone, even if the value turns out to be of the wrong kind.
    if (is_block_key(member)) fields.has_block_keys = true;
    if (auto* text = text_field(fields, member)) {
        if (scalar.kind == JsonKind::string) {
            *text = std::string(scalar.text);
        } else {
            text->reset();
        }
    } else if (auto* integer = integer_field(fields, member)) {
        *integer = scalar_to_int64(scalar);
    }
}

void record_block_container(BlockFields& fields, std::string_view member) {
    if (is_block_key(member)) fields.has_block_keys = true;
    if (auto* text = text_field(fields, member)) text->reset();
    if (auto* integer = integer_field(fields, member)) integer->reset();
}

CovBlock cov_block_of(const BlockFields& fields) {
    CovBlock block;
    const auto& name = first_named(fields);
    block.name = name ? *name : std::string("minecraft:air");
    // `val` is left out because PaletteSax::store_entry uses it as the palette index: val 7,
    // damage 3 and meta 2 give data 2.
    for (const auto* candidate : {&fields.data, &fields.meta, &fields.damage, &fields.value}) {
        if (candidate->has_value()) {
            block.data = *candidate;
            break;
        }
    }
    return block;
}

bool is_air_block_name(std::string_view name) {
    const std::string_view trimmed = trim_whitespace(name);
    return trimmed.empty() || equals_ignore_case(trimmed, "minecraft:air");
}

std::uint32_t resolve_cov_block(RuntimeRegistry& registry, const CovBlock& block) {
    const std::string_view name = trim_whitespace(block.name);
    std::optional<std::uint16_t> low_bits;
    // Keeps the low 16 bits, going through unsigned so that negatives wrap in a defined way: 65537
    // becomes 1 and -1 becomes 65535.
    if (block.data) low_bits = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*block.data) & 0xffffu);
    if (const auto id = resolve_bedrock_block(registry, name, {}, low_bits)) return *id;
    return unknown_block_runtime_id(registry);
}

}  // namespace korvel
