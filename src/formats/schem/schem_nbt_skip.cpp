/*
 * Binds the shared NBT skipper to the Schem scanner's nesting limit and error texts, so a bad
 * length, excessive depth, unknown type or short read is reported in Schem wording. Integer reads
 * fall back on the same skipping when the tag is of another type.
 */
#include "formats/schem/schem_nbt_skip.hpp"

#include "formats/common/nbt_payload_skipper.hpp"

namespace korvel::schem {
namespace {

using nbt::tag_type;

constexpr const char* kTruncated = "NBT 数据意外结束";

const char* schem_skip_message(NbtSkipFault fault, tag_type type) {
    switch (fault) {
        case NbtSkipFault::negative_length: return type == tag_type::List ? "NBT 列表长度无效" : "NBT 数组长度无效";
        case NbtSkipFault::too_deep: return "Schem NBT 嵌套深度超过限制";
        case NbtSkipFault::unknown_type: return "未知 NBT payload 类型";
        default: return kTruncated;
    }
}

constexpr NbtSkipRules kSchemSkipRules{kMaxSkipDepth, schem_skip_message, /*end_list_holds_nothing=*/false};

[[noreturn]] void fail(std::istream& in, const char* message) { fail_nbt_input(in, message); }

}  // namespace

void skip_nbt_bytes(std::istream& in, std::uint64_t count) { korvel::skip_nbt_bytes(in, count, kTruncated); }

void skip_nbt_payload(nbt::io::stream_reader& reader, tag_type type, int depth) {
    korvel::skip_nbt_payload(reader, type, depth, kSchemSkipRules);
}

std::optional<std::int32_t> read_integer_payload(nbt::io::stream_reader& reader, tag_type type) {
    if (!is_integer_tag(type)) {
        // The unwanted tag is itself the one skipped, so its nested levels start again from 0.
        skip_nbt_payload(reader, type, 0);
        return std::nullopt;
    }
    const std::optional<std::int32_t> value = read_integer_tag(reader, type);
    // Checked before returning, so a value from a short read never reaches the caller.
    if (!reader.get_istr()) fail(reader.get_istr(), kTruncated);
    return value;
}

}  // namespace korvel::schem
