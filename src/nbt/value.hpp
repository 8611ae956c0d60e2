#pragma once
// Owning holder of one tag, as found in compounds and lists, with typed access.
#include <cstdint>
#include <memory>
#include <string>

#include "nbt/tag.hpp"

namespace nbt {

class value {
public:
    value() noexcept = default;
    explicit value(std::unique_ptr<tag>&& t) noexcept : tag_(std::move(t)) {}
    explicit value(tag&& t);

    // Copies are deep.
    value(const value& rhs);
    value(value&&) noexcept = default;
    value& operator=(const value& rhs);
    value& operator=(value&&) noexcept = default;

    // Replaces the held tag with a moved copy of t, whatever its type.
    value& operator=(tag&& t);
    void set(tag&& t);

    // The held tag; throw std::bad_cast when the holder is empty.
    operator tag&() { return get(); }
    operator const tag&() const { return get(); }
    tag& get();
    const tag& get() const;

    template <class T>
    T& as() {
        return get().template as<T>();
    }
    template <class T>
    const T& as() const {
        return get().template as<T>();
    }

    // Number assignment: an empty holder receives a new tag of the argument's type;
    // otherwise the held tag must be of that type or a wider number type, else std::bad_cast.
    value& operator=(std::int8_t val);
    value& operator=(std::int16_t val);
    value& operator=(std::int32_t val);
    value& operator=(std::int64_t val);
    value& operator=(float val);
    value& operator=(double val);
    // String assignment: an empty holder receives a string tag; another tag type throws std::bad_cast.
    value& operator=(const std::string& str);
    value& operator=(std::string&& str);
    value& operator=(const char* str);

    // Number reads that widen (a byte reads as int, an int as long or double, ...);
    // a narrower-only source, a non-number or an empty holder throws std::bad_cast.
    explicit operator std::int8_t() const;
    explicit operator std::int16_t() const;
    explicit operator std::int32_t() const;
    explicit operator std::int64_t() const;
    explicit operator float() const;
    explicit operator double() const;
    explicit operator const std::string&() const;

    // True when the holder holds a tag.
    explicit operator bool() const noexcept { return static_cast<bool>(tag_); }

    // Compound member access on the held tag (std::bad_cast when it is not a compound).
    // at throws std::out_of_range for a missing key; operator[] inserts an empty holder.
    value& at(const std::string& key);
    const value& at(const std::string& key) const;
    value& operator[](const std::string& key);
    value& operator[](const char* key);

    // List element access on the held tag (std::bad_cast when it is not a list).
    value& at(std::size_t i);
    const value& at(std::size_t i) const;
    value& operator[](std::size_t i);
    const value& operator[](std::size_t i) const;

    void set_ptr(std::unique_ptr<tag>&& t) noexcept { tag_ = std::move(t); }

    // The held tag's type, tag_type::Null for an empty holder.
    tag_type get_type() const noexcept;

    friend bool operator==(const value& lhs, const value& rhs);
    friend bool operator!=(const value& lhs, const value& rhs) { return !(lhs == rhs); }

private:
    std::unique_ptr<tag> tag_;
};

// What compounds and lists accept when a member is added: implicit from a tag,
// a numbers, a text or an owned tag pointer.
class value_initializer : public value {
public:
    value_initializer(std::unique_ptr<tag>&& t) noexcept : value(std::move(t)) {}
    value_initializer(std::nullptr_t) noexcept {}
    value_initializer(value&& val) noexcept : value(std::move(val)) {}
    value_initializer(tag&& t) : value(std::move(t)) {}

    value_initializer(std::int8_t val);
    value_initializer(std::int16_t val);
    value_initializer(std::int32_t val);
    value_initializer(std::int64_t val);
    value_initializer(float val);
    value_initializer(double val);
    value_initializer(const std::string& str);
    value_initializer(std::string&& str);
    value_initializer(const char* str);
};

}  // namespace nbt
