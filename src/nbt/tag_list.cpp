/*
 * Keeps a list's elements in line with its one element type and moves them to and from the stream.
 * set() and push_back() check each new tag against el_type_, but a caller can still change an
 * element through a reference, so write_payload() checks them all again. The type is written once,
 * ahead of the count and the elements, so a mixed list could not be read back.
 */
#include "nbt/tag_list.hpp"

#include <stdexcept>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tree_footprint.hpp"

namespace nbt {

namespace {

// Elements reserved ahead of the data at most; a count is not trusted further.
constexpr std::size_t max_list_reserve = 4096;

const char* const mismatch_message = "The tag type does not match the list's content type";

}  // namespace

void tag_list::set(std::size_t i, value&& val) {
    // The type is checked before the index, so a call wrong in both throws std::invalid_argument.
    if (val.get_type() != el_type_) throw std::invalid_argument(mismatch_message);
    tags_.at(i) = std::move(val);
}

void tag_list::push_back(value_initializer&& val) {
    const tag_type incoming = val.get_type();
    if (incoming == tag_type::Null) throw std::invalid_argument("The tag to add to the list is empty");
    // An empty list of type End is as open as one of type Null: the first tag, say an Int, sets
    // the type, and later ones must match.
    if (el_type_ == tag_type::Null || (el_type_ == tag_type::End && tags_.empty())) {
        el_type_ = incoming;
    } else if (el_type_ != incoming) {
        throw std::invalid_argument(mismatch_message);
    }
    tags_.push_back(std::move(val));
}

void tag_list::reset(tag_type content_type) {
    tags_.clear();
    el_type_ = content_type;
}

void tag_list::read_payload(io::stream_reader& reader) {
    const tag_type element_type = reader.read_type(true);
    std::int32_t length = 0;
    reader.read_num(length);
    if (length < 0) reader.get_istr().setstate(std::ios::failbit);
    if (!reader.get_istr()) throw io::input_error("Error reading length of tag_list");
    if (element_type == tag_type::End) {
        // End elements carry no payload; the count means nothing, the type stays open.
        reset(tag_type::Null);
        return;
    }
    reset(element_type);
    // A count of 1,000,000 reserves 4096 slots; the vector grows past that only as elements are
    // read.
    tags_.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), max_list_reserve));
    for (std::int32_t i = 0; i < length; ++i) {
        reader.count_tree_bytes(list_slot_bytes);
        tags_.emplace_back(reader.read_payload(element_type));
    }
}

void tag_list::write_payload(io::stream_writer& writer) const {
    // Both checks come before the list's first byte, and each marks the stream as failed besides
    // throwing.
    if (tags_.size() > io::stream_writer::max_array_len) {
        writer.get_ostr().setstate(std::ios::failbit);
        throw std::length_error("List is too large for NBT");
    }
    for (const value& element : tags_) {
        if (element.get_type() != el_type_) {
            writer.get_ostr().setstate(std::ios::failbit);
            throw std::logic_error("The tags in the list do not all match the content type");
        }
    }
    // Null is never written, so an undecided list goes out as End, which read_payload() turns back
    // into Null.
    writer.write_type(el_type_ == tag_type::Null ? tag_type::End : el_type_);
    writer.write_num(static_cast<std::int32_t>(tags_.size()));
    for (const value& element : tags_) writer.write_payload(element);
}

bool operator==(const tag_list& lhs, const tag_list& rhs) {
    return lhs.el_type_ == rhs.el_type_ && lhs.tags_ == rhs.tags_;
}

}  // namespace nbt
