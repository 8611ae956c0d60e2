#pragma once
// Compound tag: named members kept in ascending byte order of their names, which
// is also the order in which they are written.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "nbt/tag.hpp"
#include "nbt/value.hpp"

namespace nbt {

class tag_compound final : public detail::crtp_tag<tag_compound> {
    using map_type = std::map<std::string, value, std::less<>>;

public:
    using iterator = map_type::iterator;
    using const_iterator = map_type::const_iterator;
    static constexpr tag_type type = tag_type::Compound;

    // One member of a braced initialisation. The holder is mutable so that it can be
    // moved out of the initializer list, whose elements are const.
    struct member_initializer {
        std::string key;
        mutable value_initializer val;
    };

    tag_compound() = default;
    // tag_compound{{"name", "minecraft:stone"}, {"version", int32_t(1)}}; a repeated key keeps the first.
    tag_compound(std::initializer_list<member_initializer> init);

    // Throws std::out_of_range when the key is missing.
    value& at(std::string_view key);
    const value& at(std::string_view key) const;

    // Inserts an empty holder when the key is missing.
    value& operator[](const std::string& key) { return tags_[key]; }

    // Sets the member, replacing an existing one; the bool tells whether it was new.
    std::pair<iterator, bool> put(const std::string& key, value_initializer&& val);
    // Adds the member only when the key is missing; the bool tells whether it was added.
    std::pair<iterator, bool> insert(const std::string& key, value_initializer&& val);

    template <class T, class... Args>
    std::pair<iterator, bool> emplace(const std::string& key, Args&&... args) {
        return put(key, value(std::make_unique<T>(std::forward<Args>(args)...)));
    }

    // True when a member was removed.
    bool erase(std::string_view key);

    bool has_key(std::string_view key) const { return tags_.find(key) != tags_.end(); }
    bool has_key(std::string_view key, tag_type type) const;

    iterator find(std::string_view key) { return tags_.find(key); }
    const_iterator find(std::string_view key) const { return tags_.find(key); }

    std::size_t size() const noexcept { return tags_.size(); }
    bool empty() const noexcept { return tags_.empty(); }
    void clear() noexcept { tags_.clear(); }

    iterator begin() noexcept { return tags_.begin(); }
    iterator end() noexcept { return tags_.end(); }
    const_iterator begin() const noexcept { return tags_.begin(); }
    const_iterator end() const noexcept { return tags_.end(); }
    const_iterator cbegin() const noexcept { return tags_.cbegin(); }
    const_iterator cend() const noexcept { return tags_.cend(); }

    void read_payload(io::stream_reader& reader) override;
    void write_payload(io::stream_writer& writer) const override;

    friend bool operator==(const tag_compound& lhs, const tag_compound& rhs) { return lhs.tags_ == rhs.tags_; }
    friend bool operator!=(const tag_compound& lhs, const tag_compound& rhs) { return !(lhs == rhs); }

private:
    map_type tags_;
};

}  // namespace nbt
