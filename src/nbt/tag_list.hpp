#pragma once
// List tag: elements of one tag type, the element type fixed by the first element
// unless given up front.
#include <initializer_list>
#include <vector>

#include "nbt/tag.hpp"
#include "nbt/value.hpp"

namespace nbt {

class tag_list final : public detail::crtp_tag<tag_list> {
public:
    using iterator = std::vector<value>::iterator;
    using const_iterator = std::vector<value>::const_iterator;
    static constexpr tag_type type = tag_type::List;

    // A list of T tags (T a tag class) built from values that construct T.
    template <class T, class Arg>
    static tag_list of(std::initializer_list<Arg> init) {
        tag_list list(T::type);
        list.tags_.reserve(init.size());
        for (const Arg& arg : init) list.tags_.emplace_back(std::make_unique<T>(arg));
        return list;
    }

    // An empty list without element type; it is written with element type End.
    tag_list() noexcept : el_type_(tag_type::Null) {}
    explicit tag_list(tag_type content_type) noexcept : el_type_(content_type) {}

    // Bounds-checked; throws std::out_of_range.
    value& at(std::size_t i) { return tags_.at(i); }
    const value& at(std::size_t i) const { return tags_.at(i); }
    value& operator[](std::size_t i) { return tags_[i]; }
    const value& operator[](std::size_t i) const { return tags_[i]; }

    // Replaces element i; the tag must have the list's element type
    // (std::invalid_argument otherwise, std::out_of_range for a bad index).
    void set(std::size_t i, value&& val);

    // Appends; an empty list without element type takes the tag's type. A tag of
    // another type or an empty holder throws std::invalid_argument.
    void push_back(value_initializer&& val);

    template <class T, class... Args>
    void emplace_back(Args&&... args) {
        push_back(value(std::make_unique<T>(std::forward<Args>(args)...)));
    }

    void pop_back() { tags_.pop_back(); }
    void reserve(std::size_t n) { tags_.reserve(n); }

    // The element type; tag_type::Null while undecided.
    tag_type el_type() const noexcept { return el_type_; }
    std::size_t size() const noexcept { return tags_.size(); }
    bool empty() const noexcept { return tags_.empty(); }
    // Removes the elements and keeps the element type.
    void clear() noexcept { tags_.clear(); }
    // Removes the elements and sets the element type.
    void reset(tag_type content_type = tag_type::Null);

    iterator begin() noexcept { return tags_.begin(); }
    iterator end() noexcept { return tags_.end(); }
    const_iterator begin() const noexcept { return tags_.begin(); }
    const_iterator end() const noexcept { return tags_.end(); }
    const_iterator cbegin() const noexcept { return tags_.cbegin(); }
    const_iterator cend() const noexcept { return tags_.cend(); }

    void read_payload(io::stream_reader& reader) override;
    void write_payload(io::stream_writer& writer) const override;

    // Equal element types and equal elements.
    friend bool operator==(const tag_list& lhs, const tag_list& rhs);
    friend bool operator!=(const tag_list& lhs, const tag_list& rhs) { return !(lhs == rhs); }

private:
    std::vector<value> tags_;
    tag_type el_type_;
};

}  // namespace nbt
