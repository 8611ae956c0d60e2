/*
 * Wraps a std::string as a tag that converts to and from the string types. Neither the
 * constructors nor the setters check length or encoding, so a value longer than the wire limit can
 * be held in memory.
 */
#pragma once
// String tag: bytes held as given (normally UTF-8), at most 65,535 of them on the wire.
#include <string>
#include <string_view>

#include "nbt/tag.hpp"

namespace nbt {

class tag_string final : public detail::crtp_tag<tag_string> {
public:
    static constexpr tag_type type = tag_type::String;

    tag_string() = default;
    tag_string(const std::string& str) : value_(str) {}
    tag_string(std::string&& str) noexcept : value_(std::move(str)) {}
    // str must not be null, and the text ends at its first zero byte; the std::string and
    // std::string_view forms keep embedded zeros.
    tag_string(const char* str) : value_(str) {}
    explicit tag_string(std::string_view str) : value_(str) {}

    // Refers to the held text itself, so changes made through it change the tag.
    operator std::string&() noexcept { return value_; }
    operator const std::string&() const noexcept { return value_; }
    const std::string& get() const noexcept { return value_; }
    std::string& get() noexcept { return value_; }

    tag_string& operator=(const std::string& str) {
        value_ = str;
        return *this;
    }
    tag_string& operator=(std::string&& str) noexcept {
        value_ = std::move(str);
        return *this;
    }
    tag_string& operator=(const char* str) {
        value_ = str;
        return *this;
    }
    void set(const std::string& str) { value_ = str; }
    void set(std::string&& str) noexcept { value_ = std::move(str); }

    void read_payload(io::stream_reader& reader) override;
    void write_payload(io::stream_writer& writer) const override;

    friend bool operator==(const tag_string& lhs, const tag_string& rhs) noexcept { return lhs.value_ == rhs.value_; }
    friend bool operator!=(const tag_string& lhs, const tag_string& rhs) noexcept { return !(lhs == rhs); }

private:
    std::string value_;
};

}  // namespace nbt
