/*
 * Keeps one tag behind an owning pointer and turns C++ values into tags and back. Plain numbers
 * and strings are written into the tag already held, so its type stays as it was, while assigning
 * or setting a whole tag swaps the object and may change the type. Widening is decided by ranks
 * that the assigning and the reading helper share. Access by key or index goes through get(),
 * which turns an empty holder into std::bad_cast before the container is asked.
 */
#include "nbt/value.hpp"

#include <typeinfo>

#include "nbt/nbt_tags.hpp"

namespace nbt {

namespace {

// Position of a number type in the widening order byte < short < int < long < float < double.
int number_rank(tag_type type) {
    switch (type) {
        case tag_type::Byte: return 1;
        case tag_type::Short: return 2;
        case tag_type::Int: return 3;
        case tag_type::Long: return 4;
        case tag_type::Float: return 5;
        case tag_type::Double: return 6;
        // Rank 0 marks what is not a number. It lies below the rank of each number type, so
        // assign_number refuses it by the plain comparison.
        default: return 0;
    }
}

// Stores val into the held number tag when that tag is at least as wide as T.
template <class T>
void assign_number(std::unique_ptr<tag>& held, T val) {
    constexpr tag_type own = tag_primitive<T>::type;
    if (!held) {
        held = std::make_unique<tag_primitive<T>>(val);
        return;
    }
    const int rank = number_rank(held->get_type());
    // The held type must not be narrower than the argument: an int (3) into a held short (2)
    // throws, while the int 5 into a held double (6) is stored as 5.0 and the tag stays a double.
    if (rank < number_rank(own)) throw std::bad_cast();
    switch (held->get_type()) {
        case tag_type::Byte: static_cast<tag_byte&>(*held).set(static_cast<std::int8_t>(val)); break;
        case tag_type::Short: static_cast<tag_short&>(*held).set(static_cast<std::int16_t>(val)); break;
        case tag_type::Int: static_cast<tag_int&>(*held).set(static_cast<std::int32_t>(val)); break;
        case tag_type::Long: static_cast<tag_long&>(*held).set(static_cast<std::int64_t>(val)); break;
        // Wider in rank is not always exact: the int 16777217 becomes 16777216 in a float tag.
        case tag_type::Float: static_cast<tag_float&>(*held).set(static_cast<float>(val)); break;
        case tag_type::Double: static_cast<tag_double&>(*held).set(static_cast<double>(val)); break;
        default: throw std::bad_cast();
    }
}

// Reads the held number tag as T when T is at least as wide as the tag.
template <class T>
T read_number(const std::unique_ptr<tag>& held) {
    if (!held) throw std::bad_cast();
    const int rank = number_rank(held->get_type());
    // Rank 0 needs its own test here, as it is never greater than T's rank and would otherwise
    // fall to the default below and be cast to tag_double.
    if (rank == 0 || rank > number_rank(tag_primitive<T>::type)) throw std::bad_cast();
    switch (held->get_type()) {
        case tag_type::Byte: return static_cast<T>(static_cast<const tag_byte&>(*held).get());
        case tag_type::Short: return static_cast<T>(static_cast<const tag_short&>(*held).get());
        case tag_type::Int: return static_cast<T>(static_cast<const tag_int&>(*held).get());
        case tag_type::Long: return static_cast<T>(static_cast<const tag_long&>(*held).get());
        case tag_type::Float: return static_cast<T>(static_cast<const tag_float&>(*held).get());
        default: return static_cast<T>(static_cast<const tag_double&>(*held).get());
    }
}

void assign_string(std::unique_ptr<tag>& held, std::string&& str) {
    if (!held) {
        held = std::make_unique<tag_string>(std::move(str));
        return;
    }
    // Another tag type throws here with the held tag unchanged; a string tag keeps its object and
    // only its text is replaced.
    held->as<tag_string>().set(std::move(str));
}

}  // namespace

value::value(tag&& t) : tag_(std::move(t).move_clone()) {}

value::value(const value& rhs) : tag_(rhs.tag_ ? rhs.tag_->clone() : nullptr) {}

value& value::operator=(const value& rhs) {
    // The clone is finished before the old tag is destroyed, so rhs may be a holder somewhere
    // inside the tree this one owns, and a clone that throws leaves the old tag in place.
    if (this != &rhs) tag_ = rhs.tag_ ? rhs.tag_->clone() : nullptr;
    return *this;
}

value& value::operator=(tag&& t) {
    set(std::move(t));
    return *this;
}

// The new tag is built before the old one goes, so t may itself lie under the held tag.
void value::set(tag&& t) { tag_ = std::move(t).move_clone(); }

tag& value::get() {
    if (!tag_) throw std::bad_cast();
    return *tag_;
}

const tag& value::get() const {
    if (!tag_) throw std::bad_cast();
    return *tag_;
}

// The argument's C++ type picks the rank and, for an empty holder, the new tag's type: a plain
// literal 5 is an int and makes a tag_int, so a byte tag needs a std::int8_t.
value& value::operator=(std::int8_t val) { return assign_number(tag_, val), *this; }
value& value::operator=(std::int16_t val) { return assign_number(tag_, val), *this; }
value& value::operator=(std::int32_t val) { return assign_number(tag_, val), *this; }
value& value::operator=(std::int64_t val) { return assign_number(tag_, val), *this; }
value& value::operator=(float val) { return assign_number(tag_, val), *this; }
value& value::operator=(double val) { return assign_number(tag_, val), *this; }
// The text is copied before the held tag is touched, so str may refer to that tag's own text.
value& value::operator=(const std::string& str) { return assign_string(tag_, std::string(str)), *this; }
value& value::operator=(std::string&& str) { return assign_string(tag_, std::move(str)), *this; }
value& value::operator=(const char* str) { return assign_string(tag_, std::string(str)), *this; }

value::operator std::int8_t() const { return read_number<std::int8_t>(tag_); }
value::operator std::int16_t() const { return read_number<std::int16_t>(tag_); }
value::operator std::int32_t() const { return read_number<std::int32_t>(tag_); }
value::operator std::int64_t() const { return read_number<std::int64_t>(tag_); }
value::operator float() const { return read_number<float>(tag_); }
value::operator double() const { return read_number<double>(tag_); }
value::operator const std::string&() const { return get().as<tag_string>().get(); }

value& value::at(const std::string& key) { return as<tag_compound>().at(key); }
const value& value::at(const std::string& key) const { return as<tag_compound>().at(key); }
// An empty holder throws here rather than becoming a compound. A new member starts empty and takes
// its type from the first assignment: after an int, a std::int64_t to the same key throws.
value& value::operator[](const std::string& key) { return as<tag_compound>()[key]; }
value& value::operator[](const char* key) { return as<tag_compound>()[key]; }

value& value::at(std::size_t i) { return as<tag_list>().at(i); }
const value& value::at(std::size_t i) const { return as<tag_list>().at(i); }
value& value::operator[](std::size_t i) { return as<tag_list>()[i]; }
const value& value::operator[](std::size_t i) const { return as<tag_list>()[i]; }

// Tests the pointer itself, since get() would throw out of a noexcept function on an empty holder.
tag_type value::get_type() const noexcept { return tag_ ? tag_->get_type() : tag_type::Null; }

bool operator==(const value& lhs, const value& rhs) {
    // Two empty holders are equal and an empty one differs from any tag; past this line both
    // pointers can be followed.
    if (!lhs.tag_ || !rhs.tag_) return !lhs.tag_ && !rhs.tag_;
    return *lhs.tag_ == *rhs.tag_;
}

value_initializer::value_initializer(std::int8_t val) : value(tag_byte(val)) {}
value_initializer::value_initializer(std::int16_t val) : value(tag_short(val)) {}
value_initializer::value_initializer(std::int32_t val) : value(tag_int(val)) {}
value_initializer::value_initializer(std::int64_t val) : value(tag_long(val)) {}
value_initializer::value_initializer(float val) : value(tag_float(val)) {}
value_initializer::value_initializer(double val) : value(tag_double(val)) {}
value_initializer::value_initializer(const std::string& str) : value(tag_string(str)) {}
value_initializer::value_initializer(std::string&& str) : value(tag_string(std::move(str))) {}
// Lets a text literal convert implicitly, which by way of std::string would take two user-defined
// conversions.
value_initializer::value_initializer(const char* str) : value(tag_string(str)) {}

}  // namespace nbt
