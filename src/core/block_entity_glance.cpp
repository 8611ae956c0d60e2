/*
 * Walks little-endian NBT bytes once, noting the root's id, its position and which named members
 * hold something, and builds no tree. The walker moves one cursor forward through nested payloads,
 * and each skip also answers whether the payload held anything. Errors are not passed up: a sticky
 * flag makes later reads return zero, and the entry point checks it once at the end and drops the
 * partial result. A second function answers the same question about members for a tree already
 * built.
 */
#include "core/block_entity_glance.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// Deeper nesting is refused rather than followed down the stack.
constexpr int kMaxDepth = 512;

// Numbers hold something but for 0 and -1: the fields asked about keep -1 for none.
bool holds_integer(std::int64_t value) { return value != 0 && value != -1; }
// Negative zero compares equal to 0.0 and so counts as nothing, while a NaN differs from both
// values and counts as something.
bool holds_number(double value) { return value != 0.0 && value != -1.0; }

// Walks the bytes; a read past their end, an unknown type or too deep a
// nesting marks it failed, after which every read gives 0 and consumes nothing.
class LeWalk {
public:
    explicit LeWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }

    // Builds the value lowest byte first, whatever the machine's own order: bytes 34 12 give
    // 0x1234.
    std::uint64_t unsigned_le(std::size_t width) {
        if (!has(width)) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
        at_ += width;
        return value;
    }

    // The view points into the input, so it is valid only while those bytes are. If the length
    // itself cannot be read, has() still refuses, because the failure is sticky.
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
        // Root members start at depth 1 and each list or compound adds one, so depth 512 is still
        // walked and 513 fails.
        if (depth > kMaxDepth) return fail();
        switch (type) {
            case tag_type::Byte: return holds_integer(static_cast<std::int8_t>(unsigned_le(1)));
            case tag_type::Short: return holds_integer(static_cast<std::int16_t>(unsigned_le(2)));
            case tag_type::Int: return holds_integer(static_cast<std::int32_t>(unsigned_le(4)));
            case tag_type::Long: return holds_integer(static_cast<std::int64_t>(unsigned_le(8)));
            case tag_type::Float: return holds_number(float_of(static_cast<std::uint32_t>(unsigned_le(4))));
            case tag_type::Double: return holds_number(double_of(unsigned_le(8)));
            case tag_type::Byte_Array: return array(1);
            case tag_type::String: return !text().empty();
            case tag_type::List: return list(depth);
            case tag_type::Compound: return compound(depth);
            case tag_type::Int_Array: return array(4);
            case tag_type::Long_Array: return array(8);
            default: return fail();
        }
    }

    // Skips a compound's members up to its end; whether it has any.
    bool compound(int depth) {
        bool any = false;
        // A failed read gives type 0, which is End, so truncated bytes end this loop as a finished
        // compound would. Only the failure flag tells the two apart.
        for (tag_type type = next_type(); type != tag_type::End && !failed_; type = next_type()) {
            any = true;
            text();
            payload(type, depth + 1);
        }
        return any;
    }

    // The root compound's members into `glance`: a string "id", integer x, y
    // and z, and the bits of members named in `members` that hold something.
    // Of a name given twice the first counts, as a tree read keeps it.
    void root(std::span<const std::string_view> members, BlockEntityGlance& glance) {
        std::uint32_t seen = 0;
        std::array<bool, kKeptNames.size()> kept_seen{};
        for (tag_type type = next_type(); type != tag_type::End && !failed_; type = next_type()) {
            const std::string_view name = text();
            const auto kept = std::find(kKeptNames.begin(), kKeptNames.end(), name);
            // The name is marked as seen even when its type is refused, so a later "id" of the
            // right type is not taken in its place. A refused type has consumed nothing, and a
            // repeat never reaches keep, so both fall through to payload, which must skip their
            // bytes to reach the next member.
            if (kept != kKeptNames.end() && !std::exchange(kept_seen[kept - kKeptNames.begin()], true) &&
                keep(type, static_cast<std::size_t>(kept - kKeptNames.begin()), glance)) {
                continue;
            }
            const bool holds = payload(type, 1);
            // An empty first occurrence uses up its name too. If members[1] is given empty and
            // then with content, the first pass puts bit 1 in seen, the second masks it out, and
            // filled keeps it clear.
            const std::uint32_t bits = bits_named(members, name) & ~seen;
            seen |= bits;
            if (holds) glance.filled |= bits;
        }
    }

    std::size_t consumed() const { return at_; }

private:
    static constexpr std::array<std::string_view, 4> kKeptNames{"id", "x", "y", "z"};

    // Reads a kept member's payload into the glance when it is of the kept
    // type: a string id, an integer coordinate (a long's low 32 bits).
    bool keep(tag_type type, std::size_t kept, BlockEntityGlance& glance) {
        if (kept == 0) {
            if (type != tag_type::String) return false;
            glance.id = text();
            glance.has_id = true;
            return true;
        }
        const std::optional<std::int32_t> value = integer(type);
        if (!value) return false;
        (kept == 1 ? glance.x : kept == 2 ? glance.y : glance.z) = *value;
        return true;
    }

    std::optional<std::int32_t> integer(tag_type type) {
        switch (type) {
            case tag_type::Byte: return static_cast<std::int8_t>(unsigned_le(1));
            case tag_type::Short: return static_cast<std::int16_t>(unsigned_le(2));
            case tag_type::Int: return static_cast<std::int32_t>(unsigned_le(4));
            // Narrowing through unsigned keeps the low half: a long of 0x100000005 gives 5.
            case tag_type::Long: return static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_le(8)));
            default: return std::nullopt;
        }
    }

    bool has(std::uint64_t count) {
        // The cursor never passes the end, so the subtraction cannot wrap. Comparing with what
        // remains, rather than adding count to the cursor, keeps a huge count from overflowing.
        if (!failed_ && count <= bytes_.size() - at_) return true;
        failed_ = true;
        return false;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    tag_type next_type() { return static_cast<tag_type>(unsigned_le(1)); }


    static float float_of(std::uint32_t bits) {
        float value = 0;
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
        // 1065353216.0.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    static double double_of(std::uint64_t bits) {
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::int32_t count() {
        const auto value = static_cast<std::int32_t>(unsigned_le(4));
        // A negative count fails the walk and is returned as 0, so callers can widen it to
        // unsigned without getting a huge size.
        if (value < 0) fail();
        return value < 0 ? 0 : value;
    }

    bool array(std::uint64_t width) {
        const std::int32_t elements = count();
        // The product is taken in 64 bits: the largest count, 2147483647, times 8 would not fit in
        // 32.
        skip(static_cast<std::uint64_t>(elements) * width);
        return elements > 0;
    }

    static std::uint64_t fixed_width(tag_type type) {
        switch (type) {
            case tag_type::Byte: return 1;
            case tag_type::Short: return 2;
            case tag_type::Int:
            case tag_type::Float: return 4;
            case tag_type::Long:
            case tag_type::Double: return 8;
            // Zero means the size depends on the content, or the type has none here, so list must
            // walk such elements one by one.
            default: return 0;
        }
    }

    // A list of End elements holds nothing whatever its count says.
    bool list(int depth) {
        const tag_type element = next_type();
        const std::int32_t elements = count();
        // The count has been consumed by now, so the cursor stands after the list, and a negative
        // count has already failed the walk.
        if (element == tag_type::End) return false;
        if (const std::uint64_t width = fixed_width(element); width != 0) {
            skip(static_cast<std::uint64_t>(elements) * width);
        } else {
            // Checking the flag ends the loop soon after the bytes run out, even if the count
            // claims two billion elements. An unknown element type fails at its first element.
            for (std::int32_t i = 0; i < elements && !failed_; ++i) payload(element, depth + 1);
        }
        return elements > 0;
    }

    static std::uint32_t bits_named(std::span<const std::string_view> members, std::string_view name) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < members.size() && i < kMaxGlancedMembers; ++i) {
            // There is no early exit, so a name listed twice in members sets both of its bits.
            if (members[i] == name) bits |= std::uint32_t{1} << i;
        }
        return bits;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Whether a tag holds something, as the walk above judges a payload.
bool tag_holds_something(const nbt::tag& tag) {
    switch (tag.get_type()) {
        case tag_type::Byte: return holds_integer(tag.as<nbt::tag_byte>().get());
        case tag_type::Short: return holds_integer(tag.as<nbt::tag_short>().get());
        case tag_type::Int: return holds_integer(tag.as<nbt::tag_int>().get());
        case tag_type::Long: return holds_integer(tag.as<nbt::tag_long>().get());
        case tag_type::Float: return holds_number(tag.as<nbt::tag_float>().get());
        case tag_type::Double: return holds_number(tag.as<nbt::tag_double>().get());
        case tag_type::Byte_Array: return tag.as<nbt::tag_byte_array>().size() > 0;
        case tag_type::String: return !tag.as<nbt::tag_string>().get().empty();
        case tag_type::List: return !tag.as<nbt::tag_list>().empty();
        case tag_type::Compound: return !tag.as<nbt::tag_compound>().empty();
        case tag_type::Int_Array: return tag.as<nbt::tag_int_array>().size() > 0;
        case tag_type::Long_Array: return tag.as<nbt::tag_long_array>().size() > 0;
        default: return false;
    }
}

}  // namespace

std::uint32_t filled_members_of(const nbt::tag_compound& compound, std::span<const std::string_view> members) {
    std::uint32_t filled = 0;
    for (std::size_t i = 0; i < members.size() && i < kMaxGlancedMembers; ++i) {
        const auto found = compound.find(members[i]);
        // A member that is absent or has no value leaves its bit clear.
        if (found != compound.end() && found->second && tag_holds_something(found->second.get())) {
            filled |= std::uint32_t{1} << i;
        }
    }
    return filled;
}

std::optional<BlockEntityGlance> glance_block_entity(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string_view> members) {
    LeWalk walk(bytes);
    // Empty input reads as type 0 and is turned away here as well.
    if (static_cast<tag_type>(walk.unsigned_le(1)) != tag_type::Compound) return std::nullopt;
    BlockEntityGlance glance;
    glance.root_name = walk.text();
    walk.root(members, glance);
    if (walk.failed()) return std::nullopt;
    // Bytes after the root's End are not looked at, so a caller can step by this length to the
    // next compound. The bytes 0A 00 00 00 are a compound with an empty name and no members, of
    // length 4.
    glance.length = walk.consumed();
    return glance;
}

}  // namespace korvel
