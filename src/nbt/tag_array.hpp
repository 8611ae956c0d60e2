/*
 * Wraps a std::vector as an array tag whose element type fixes its tag type at compile time. The
 * base crtp_tag builds cloning, assignment and comparison on the copy, move and equality
 * operations of this class, while the payload functions are defined in tag_array.cpp. No separate
 * count is kept, so the vector may be resized freely through get().
 */
#pragma once
// Array tags: byte, int and long arrays, an int32 count followed by the elements.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "nbt/primitive_detail.hpp"
#include "nbt/tag.hpp"

namespace nbt {

template <class T>
class tag_array final : public detail::crtp_tag<tag_array<T>> {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    // crtp_tag::get_type() returns this constant, so the static and the run-time type agree.
    static constexpr tag_type type = detail::array_type_of<T>::value;

    tag_array() = default;
    // Braces pick this constructor: tag_int_array{3, 5} holds the two elements 3 and 5, not three
    // fives.
    tag_array(std::initializer_list<T> init) : data_(init) {}
    // Takes over the vector's storage without copying the elements.
    explicit tag_array(std::vector<T>&& vec) noexcept : data_(std::move(vec)) {}
    explicit tag_array(const std::vector<T>& vec) : data_(vec) {}

    std::vector<T>& get() noexcept { return data_; }
    const std::vector<T>& get() const noexcept { return data_; }

    // Bounds-checked; throws std::out_of_range.
    T& at(std::size_t i) { return data_.at(i); }
    T at(std::size_t i) const { return data_.at(i); }
    // Unchecked: i must be below size().
    T& operator[](std::size_t i) { return data_[i]; }
    T operator[](std::size_t i) const { return data_[i]; }

    void push_back(T val) { data_.push_back(val); }
    // The array must not be empty.
    void pop_back() { data_.pop_back(); }
    std::size_t size() const noexcept { return data_.size(); }
    void clear() noexcept { data_.clear(); }

    iterator begin() noexcept { return data_.begin(); }
    iterator end() noexcept { return data_.end(); }
    const_iterator begin() const noexcept { return data_.begin(); }
    const_iterator end() const noexcept { return data_.end(); }
    const_iterator cbegin() const noexcept { return data_.cbegin(); }
    const_iterator cend() const noexcept { return data_.cend(); }

    void read_payload(io::stream_reader& reader) override;
    void write_payload(io::stream_writer& writer) const override;

    friend bool operator==(const tag_array& lhs, const tag_array& rhs) noexcept { return lhs.data_ == rhs.data_; }
    friend bool operator!=(const tag_array& lhs, const tag_array& rhs) noexcept { return !(lhs == rhs); }

private:
    std::vector<T> data_;
};

using tag_byte_array = tag_array<std::int8_t>;
using tag_int_array = tag_array<std::int32_t>;
using tag_long_array = tag_array<std::int64_t>;

// Keeps other sources from instantiating the class again; the definitions come from tag_array.cpp,
// for these three types only.
extern template class tag_array<std::int8_t>;
extern template class tag_array<std::int32_t>;
extern template class tag_array<std::int64_t>;

}  // namespace nbt
