#include "formats/schem/schematic_nbt_scanner.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace korvel {
namespace {

using nbt::tag_type;

constexpr std::int64_t kSchematicPieceBytes = 65536;

[[noreturn]] void fail(std::istream& in, const char* message) {
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

}  // namespace

std::int32_t SchematicNbtScanner::read_int32() {
    std::int32_t value = 0;
    reader_.read_num(value);
    if (!reader_.get_istr()) fail(reader_.get_istr(), "Unexpected end of Schematic NBT payload");
    return value;
}

void SchematicNbtScanner::skip_elements(std::int64_t count, std::int64_t width) {
    std::istream& in = reader_.get_istr();
    if (count < 0 || (width != 0 && count > std::numeric_limits<std::int64_t>::max() / width))
        fail(in, "Invalid Schematic NBT payload length");
    std::int64_t remaining = count * width;
    std::array<char, kSchematicPieceBytes> scratch;
    while (remaining > 0) {
        const std::int64_t piece = std::min(remaining, kSchematicPieceBytes);
        in.read(scratch.data(), piece);
        if (in.gcount() != piece) fail(in, "Unexpected end of Schematic NBT payload");
        remaining -= piece;
    }
}

void SchematicNbtScanner::skip_payload(tag_type type, int depth) {
    std::istream& in = reader_.get_istr();
    if (depth > max_skip_depth) fail(in, "Schematic NBT nesting too deep");
    switch (type) {
        case tag_type::Byte: return skip_elements(1, 1);
        case tag_type::Short: return skip_elements(1, 2);
        case tag_type::Int:
        case tag_type::Float: return skip_elements(1, 4);
        case tag_type::Long:
        case tag_type::Double: return skip_elements(1, 8);
        case tag_type::Byte_Array: return skip_elements(read_int32(), 1);
        case tag_type::Int_Array: return skip_elements(read_int32(), 4);
        case tag_type::Long_Array: return skip_elements(read_int32(), 8);
        case tag_type::String: {
            std::uint16_t length = 0;
            reader_.read_num(length);
            if (!in) fail(in, "Unexpected end of Schematic NBT payload");
            return skip_elements(length, 1);
        }
        case tag_type::List: {
            const tag_type element = reader_.read_type(true);
            const std::int32_t count = read_int32();
            if (count < 0) fail(in, "Invalid Schematic list length");
            for (std::int32_t i = 0; i < count; ++i) skip_payload(element, depth + 1);
            return;
        }
        case tag_type::Compound:
            for (tag_type child = reader_.read_type(true); child != tag_type::End; child = reader_.read_type(true)) {
                std::uint16_t length = 0;
                reader_.read_num(length);
                if (!in) fail(in, "Unexpected end of Schematic NBT payload");
                skip_elements(length, 1);
                skip_payload(child, depth + 1);
            }
            return;
        default: fail(in, "Invalid Schematic NBT payload type");
    }
}

std::int32_t SchematicNbtScanner::read_integer(tag_type type) {
    switch (type) {
        case tag_type::Byte: {
            std::int8_t v = 0;
            reader_.read_num(v);
            return v;
        }
        case tag_type::Short: {
            std::int16_t v = 0;
            reader_.read_num(v);
            return v;
        }
        case tag_type::Int: {
            std::int32_t v = 0;
            reader_.read_num(v);
            return v;
        }
        case tag_type::Long: {
            std::int64_t v = 0;
            reader_.read_num(v);
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        }
        default: fail(reader_.get_istr(), "Schematic NBT value is not an integer");
    }
}

void SchematicNbtScanner::read_byte_array(std::vector<std::uint8_t>& target, std::uint64_t max_bytes) {
    std::istream& in = reader_.get_istr();
    const std::int32_t length = read_int32();
    if (length < 0) fail(in, "Invalid Schematic byte-array length");
    if (static_cast<std::uint64_t>(length) > max_bytes) throw std::runtime_error("Schematic Blocks/Data 超过 soft_memory_budget");
    target.clear();
    target.reserve(static_cast<std::size_t>(length));
    std::array<char, kSchematicPieceBytes> piece;
    std::int64_t remaining = length;
    while (remaining > 0) {
        const std::int64_t wanted = std::min(remaining, kSchematicPieceBytes);
        in.read(piece.data(), wanted);
        if (in.gcount() != wanted) fail(in, "Unexpected end of Schematic NBT payload");
        target.insert(target.end(), piece.begin(), piece.begin() + wanted);
        remaining -= wanted;
    }
}

}  // namespace korvel
