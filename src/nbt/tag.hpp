#pragma once
// Base of the NBT tag tree: the tag type numbering of the NBT format and the
// polymorphic tag that every concrete tag derives from.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <typeinfo>

namespace nbt {

// Wire numbers of the NBT format; Null marks an empty holder or a list whose
// element type is not decided yet and is never written.
enum class tag_type : std::int8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    Byte_Array = 7,
    String = 8,
    List = 9,
    Compound = 10,
    Int_Array = 11,
    Long_Array = 12,
    Null = -1
};

// True for 1..12, and for 0 when allow_end is set.
bool is_valid_type(int type, bool allow_end = false) noexcept;

// Lower-case name used in messages ("byte", "int_array", ...).
const char* tag_type_name(tag_type type) noexcept;
std::ostream& operator<<(std::ostream& os, tag_type type);

namespace io {
class stream_reader;
class stream_writer;
}  // namespace io

class tag {
public:
    virtual ~tag() noexcept = default;

    virtual tag_type get_type() const noexcept = 0;
    // Deep copy.
    virtual std::unique_ptr<tag> clone() const& = 0;
    // Moves the content into a new tag of the same type, leaving this one empty.
    virtual std::unique_ptr<tag> move_clone() && = 0;
    std::unique_ptr<tag> clone() &&;

    // Replaces the content with that of rhs; throws std::bad_cast when the types differ.
    virtual tag& assign(tag&& rhs) = 0;

    virtual void read_payload(io::stream_reader& reader) = 0;
    virtual void write_payload(io::stream_writer& writer) const = 0;

    // Checked downcasts; throw std::bad_cast on a different tag type.
    template <class T>
    T& as() {
        return dynamic_cast<T&>(*this);
    }
    template <class T>
    const T& as() const {
        return dynamic_cast<const T&>(*this);
    }

    // A fresh, default-valued tag; throws std::invalid_argument for End and Null.
    static std::unique_ptr<tag> create(tag_type type);

    friend bool operator==(const tag& lhs, const tag& rhs) {
        return lhs.get_type() == rhs.get_type() && lhs.equals(rhs);
    }
    friend bool operator!=(const tag& lhs, const tag& rhs) { return !(lhs == rhs); }

protected:
    tag() = default;
    tag(const tag&) = default;
    tag(tag&&) noexcept = default;
    tag& operator=(const tag&) = default;
    tag& operator=(tag&&) noexcept = default;

private:
    // Called only with a tag of the same dynamic type.
    virtual bool equals(const tag& rhs) const = 0;
};

namespace detail {

// Implements the type-dependent virtuals once for every concrete tag.
template <class Sub>
class crtp_tag : public tag {
public:
    tag_type get_type() const noexcept final { return Sub::type; }

    std::unique_ptr<tag> clone() const& final {
        return std::make_unique<Sub>(static_cast<const Sub&>(*this));
    }
    std::unique_ptr<tag> move_clone() && final {
        return std::make_unique<Sub>(std::move(static_cast<Sub&>(*this)));
    }
    using tag::clone;

    tag& assign(tag&& rhs) final {
        return static_cast<Sub&>(*this) = std::move(dynamic_cast<Sub&>(rhs));
    }

private:
    bool equals(const tag& rhs) const final {
        return static_cast<const Sub&>(*this) == static_cast<const Sub&>(rhs);
    }
};

}  // namespace detail

}  // namespace nbt
