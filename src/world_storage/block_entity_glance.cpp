/*
 * Walks little-endian NBT once with a cursor, copying nothing, and reports the root's "id" and
 * which of the named members hold something. The root compound reads type, name and payload in
 * turn, and nested payloads recurse through the same functions only to move the cursor past them.
 * Failure is sticky: reads then give 0, which is the End type, so the loops stop by themselves and
 * the entry function checks for failure once at the end. The id is a view into the input, so those
 * bytes must outlive the result.
 */
#include "world_storage/block_entity_glance.hpp"

#include <cstring>

#include "nbt/tag.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// Deeper nesting is refused rather than followed down the stack.
constexpr int kMaxDepth = 512;

// Walks the bytes; a read past their end, an unknown type or too deep a
// nesting marks it failed, after which every read gives 0 and consumes nothing.
class LeWalk {
public:
    explicit LeWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }

    // Builds the value from the lowest byte up: 34 12 in hexadecimal gives 0x1234. The width must
    // not exceed 8, or the shift would leave the 64-bit value.
    std::uint64_t unsigned_le(std::size_t width) {
        if (!has(width)) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
        at_ += width;
        return value;
    }

    // The length prefix is two bytes and counts bytes, not characters. The view points into the
    // input, and the bytes are not checked as text.
    std::string_view text() {
        const auto length = static_cast<std::size_t>(unsigned_le(2));
        if (!has(length)) return {};
        const std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length;
        return out;
    }

    void skip(std::uint64_t count) {
        if (has(count)) at_ += static_cast<std::size_t>(count);
    }

    // Skips a payload of `type`; whether it holds something.
    bool payload(tag_type type, int depth) {
        // The root's members start at depth 1 and each list or compound adds one, so hostile or
        // damaged nesting ends in a failure instead of exhausting the stack.
        if (depth > kMaxDepth) return fail();
        switch (type) {
            // The cast to the signed type of the same width matters: a byte FF becomes -1 and
            // counts as nothing, where an unsigned 255 would count as content.
            case tag_type::Byte: return holds_integer(static_cast<std::int8_t>(unsigned_le(1)));
            case tag_type::Short: return holds_integer(static_cast<std::int16_t>(unsigned_le(2)));
            case tag_type::Int: return holds_integer(static_cast<std::int32_t>(unsigned_le(4)));
            case tag_type::Long: return holds_integer(static_cast<std::int64_t>(unsigned_le(8)));
            case tag_type::Float: return holds_number(float_of(static_cast<std::uint32_t>(unsigned_le(4))));
            case tag_type::Double: return holds_number(double_of(unsigned_le(8)));
            case tag_type::Byte_Array: return array(1);
            case tag_type::String: return !text().empty();
            case tag_type::List: return list(depth);
            case tag_type::Compound: return compound(depth, {}, nullptr);
            case tag_type::Int_Array: return array(4);
            case tag_type::Long_Array: return array(8);
            default: return fail();
        }
    }

    // Skips a compound's members up to its end; whether it has any. Members
    // named in `members` set their bit in `glance` when they hold something,
    // and a string "id" is kept there.
    bool compound(int depth, std::span<const std::string_view> members, BlockEntityGlance* glance) {
        bool any = false;
        for (tag_type type = next_type(); type != tag_type::End && !failed_; type = next_type()) {
            any = true;
            const std::string_view name = text();
            // A string "id" is taken here and skips the member check, so it sets no bit even if
            // "id" is among the members. If the name is repeated, the last one stays.
            if (glance != nullptr && type == tag_type::String && name == "id") {
                glance->id = text();
                continue;
            }
            // The payload is walked even when nobody asked for the member, since the next member
            // starts only after it.
            const bool holds = payload(type, depth + 1);
            if (glance != nullptr && holds) glance->filled |= bits_named(members, name);
        }
        return any;
    }

private:
    // The cursor never passes the end, so the subtraction cannot wrap. Comparing against what
    // remains also avoids adding a huge count to the cursor, which could overflow.
    bool has(std::uint64_t count) {
        if (!failed_ && count <= bytes_.size() - at_) return true;
        failed_ = true;
        return false;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    tag_type next_type() { return static_cast<tag_type>(unsigned_le(1)); }

    static bool holds_integer(std::int64_t value) { return value != 0 && value != -1; }
    // Negative zero equals 0.0 and counts as nothing, while a NaN differs from both values and
    // counts as content.
    static bool holds_number(double value) { return value != 0.0 && value != -1.0; }

    static float float_of(std::uint32_t bits) {
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    static double double_of(std::uint64_t bits) {
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A negative count fails the walk and is returned as 0, so callers can multiply or loop with
    // it without a check of their own.
    std::int32_t count() {
        const auto value = static_cast<std::int32_t>(unsigned_le(4));
        if (value < 0) fail();
        return value < 0 ? 0 : value;
    }

    bool array(std::uint64_t width) {
        const std::int32_t elements = count();
        // The count is widened first: the largest, 2147483647 elements of 8 bytes, fits in 64 bits
        // and is then refused if the bytes are short.
        skip(static_cast<std::uint64_t>(elements) * width);
        return elements > 0;
    }

    // 0 stands for elements whose size is not fixed, which must be walked one by one.
    static std::uint64_t fixed_width(tag_type type) {
        switch (type) {
            case tag_type::Byte: return 1;
            case tag_type::Short: return 2;
            case tag_type::Int:
            case tag_type::Float: return 4;
            case tag_type::Long:
            case tag_type::Double: return 8;
            default: return 0;
        }
    }

    // A list of End elements holds nothing whatever its count says.
    bool list(int depth) {
        const tag_type element = next_type();
        const std::int32_t elements = count();
        if (element == tag_type::End) return false;
        if (const std::uint64_t width = fixed_width(element); width != 0) {
            skip(static_cast<std::uint64_t>(elements) * width);
        } else {
            // Each element here takes at least one byte or fails, so an inflated count ends when
            // the bytes run out.
            for (std::int32_t i = 0; i < elements && !failed_; ++i) payload(element, depth + 1);
        }
        // Only the number of elements decides: a list with one empty compound still holds
        // something.
        return elements > 0;
    }

    static std::uint32_t bits_named(std::span<const std::string_view> members, std::string_view name) {
        std::uint32_t bits = 0;
        // Stops at 32 because a shift by the full width of the mask is undefined. A name listed
        // twice sets both bits.
        for (std::size_t i = 0; i < members.size() && i < kMaxGlancedMembers; ++i) {
            if (members[i] == name) bits |= std::uint32_t{1} << i;
        }
        return bits;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<BlockEntityGlance> glance_block_entity(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string_view> members) {
    LeWalk walk(bytes);
    if (static_cast<tag_type>(walk.unsigned_le(1)) != tag_type::Compound) return std::nullopt;
    // The root's name is read only to move past it.
    walk.text();
    BlockEntityGlance glance;
    walk.compound(0, members, &glance);
    // A glance gathered before a failure is dropped whole. Bytes after the root compound's end are
    // not looked at.
    if (walk.failed()) return std::nullopt;
    return glance;
}

}  // namespace korvel
