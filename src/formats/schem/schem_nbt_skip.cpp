#include "formats/schem/schem_nbt_skip.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace korvel::schem {
namespace {

using nbt::tag_type;

constexpr std::size_t kScratchBytes = 65536;

[[noreturn]] void fail(std::istream& in, const char* message) {
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

std::int32_t read_count(nbt::io::stream_reader& reader, const char* negative_message) {
    std::int32_t count = 0;
    reader.read_num(count);
    if (!reader.get_istr()) fail(reader.get_istr(), "NBT 数据意外结束");
    if (count < 0) fail(reader.get_istr(), negative_message);
    return count;
}

void skip_array(nbt::io::stream_reader& reader, std::uint64_t width) {
    const auto count = static_cast<std::uint64_t>(read_count(reader, "NBT 数组长度无效"));
    skip_nbt_bytes(reader.get_istr(), count * width);
}

void skip_list(nbt::io::stream_reader& reader, int depth) {
    const tag_type element = reader.read_type(true);
    const std::int32_t count = read_count(reader, "NBT 列表长度无效");
    for (std::int32_t i = 0; i < count; ++i) skip_nbt_payload(reader, element, depth + 1);
}

void skip_compound(nbt::io::stream_reader& reader, int depth) {
    for (;;) {
        const tag_type child = reader.read_type(true);
        if (child == tag_type::End) return;
        const std::uint16_t name_length = [&] {
            std::uint16_t length = 0;
            reader.read_num(length);
            if (!reader.get_istr()) fail(reader.get_istr(), "NBT 数据意外结束");
            return length;
        }();
        skip_nbt_bytes(reader.get_istr(), name_length);
        skip_nbt_payload(reader, child, depth + 1);
    }
}

}  // namespace

void skip_nbt_bytes(std::istream& in, std::uint64_t count) {
    std::array<char, kScratchBytes> scratch;
    while (count > 0) {
        const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(count, kScratchBytes));
        in.read(scratch.data(), piece);
        if (in.gcount() != piece) fail(in, "NBT 数据意外结束");
        count -= static_cast<std::uint64_t>(piece);
    }
}

void skip_nbt_payload(nbt::io::stream_reader& reader, tag_type type, int depth) {
    std::istream& in = reader.get_istr();
    if (depth > kMaxSkipDepth) fail(in, "Schem NBT 嵌套深度超过限制");
    switch (type) {
        case tag_type::Byte: return skip_nbt_bytes(in, 1);
        case tag_type::Short: return skip_nbt_bytes(in, 2);
        case tag_type::Int:
        case tag_type::Float: return skip_nbt_bytes(in, 4);
        case tag_type::Long:
        case tag_type::Double: return skip_nbt_bytes(in, 8);
        case tag_type::Byte_Array: return skip_array(reader, 1);
        case tag_type::Int_Array: return skip_array(reader, 4);
        case tag_type::Long_Array: return skip_array(reader, 8);
        case tag_type::String: {
            std::uint16_t length = 0;
            reader.read_num(length);
            if (!in) fail(in, "NBT 数据意外结束");
            return skip_nbt_bytes(in, length);
        }
        case tag_type::List: return skip_list(reader, depth);
        case tag_type::Compound: return skip_compound(reader, depth);
        default: fail(in, "未知 NBT payload 类型");
    }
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
    if (!in) fail(in, "NBT 数据意外结束");
    return value;
}

}  // namespace korvel::schem
