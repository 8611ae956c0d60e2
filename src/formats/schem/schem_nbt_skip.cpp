#include "formats/schem/schem_nbt_skip.hpp"

#include <limits>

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

bool is_integer_type(tag_type type) {
    return type == tag_type::Byte || type == tag_type::Short || type == tag_type::Int || type == tag_type::Long;
}

std::optional<std::int32_t> read_integer_payload(nbt::io::stream_reader& reader, tag_type type) {
    std::istream& in = reader.get_istr();
    std::optional<std::int32_t> value;
    switch (type) {
        case tag_type::Byte: {
            std::int8_t v = 0;
            reader.read_num(v);
            value = v;
            break;
        }
        case tag_type::Short: {
            std::int16_t v = 0;
            reader.read_num(v);
            value = v;
            break;
        }
        case tag_type::Int: {
            std::int32_t v = 0;
            reader.read_num(v);
            value = v;
            break;
        }
        case tag_type::Long: {
            std::int64_t v = 0;
            reader.read_num(v);
            if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
                value = static_cast<std::int32_t>(v);
            break;
        }
        default: skip_nbt_payload(reader, type, 0); return std::nullopt;
    }
    if (!in) fail(in, kTruncated);
    return value;
}

}  // namespace korvel::schem
