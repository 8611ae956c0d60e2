/*
 * Turns a byte stream into a tree of tags by mutual recursion: read_payload makes an empty tag of
 * the type just read, and that tag's own read_payload is handed this reader to fill itself. A
 * depth count and a byte count, both kept in the reader, span the recursion and bound it. The free
 * functions at the end build a reader for a single call.
 */
#include "nbt/io/stream_reader.hpp"

#include <string>

#include "nbt/tag_compound.hpp"
#include "nbt/tree_footprint.hpp"

namespace nbt::io {

namespace {

// Restores the depth count however the payload read ends.
class depth_guard {
public:
    explicit depth_guard(int& depth) : depth_(depth) { ++depth_; }
    ~depth_guard() { --depth_; }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;

private:
    int& depth_;
};

}  // namespace

void stream_reader::count_new_tag(tag_type type) {
    // Relies on the caller's depth_guard having raised depth_ already: 1 is the outermost tag,
    // whose count restarts at 0, while deeper tags add to the same total.
    if (depth_ == 1) tree_bytes_ = 0;
    count_tree_bytes(tag_allocation_bytes(type));
}

void stream_reader::fail_tree_too_large() {
    is_.setstate(std::ios::failbit);
    throw input_error(tree_budget_message(max_tree_bytes_));
}

std::pair<std::string, std::unique_ptr<tag_compound>> stream_reader::read_compound() {
    if (read_type() != tag_type::Compound) {
        is_.setstate(std::ios::failbit);
        throw input_error("Tag is not a compound");
    }
    std::string key = read_string();
    depth_guard guard(depth_);
    count_new_tag(tag_type::Compound);
    auto compound = std::make_unique<tag_compound>();
    compound->read_payload(*this);
    return {std::move(key), std::move(compound)};
}

std::pair<std::string, std::unique_ptr<tag>> stream_reader::read_tag() {
    const tag_type type = read_type();
    std::string key = read_string();
    auto payload = read_payload(type);
    return {std::move(key), std::move(payload)};
}

std::unique_ptr<tag> stream_reader::read_payload(tag_type type) {
    depth_guard guard(depth_);
    // The guard has counted this payload, so depth 1024 still passes and 1025 throws; unwinding
    // then lowers the count again.
    if (depth_ > max_depth) {
        is_.setstate(std::ios::failbit);
        throw input_error("Too deeply nested");
    }
    // Counted before tag::create, so a tag that would pass the budget is refused before it is
    // allocated.
    count_new_tag(type);
    auto payload = tag::create(type);
    payload->read_payload(*this);
    return payload;
}

tag_type stream_reader::read_type(bool allow_end) {
    const int type = is_.get();
    if (!is_) throw input_error("Error reading tag type");
    // get() yields 0 to 255, so byte 0xFF becomes -1 for the check, while the message prints 255.
    const int signed_type = static_cast<std::int8_t>(type);
    if (!is_valid_type(signed_type, allow_end)) {
        is_.setstate(std::ios::failbit);
        throw input_error("Invalid tag type: " + std::to_string(type));
    }
    return static_cast<tag_type>(signed_type);
}

std::string stream_reader::read_string() {
    std::uint16_t length = 0;
    read_num(length);
    if (!is_) throw input_error("Error reading string");
    // A 16-bit length caps this allocation at 65,535 bytes, even if the text never arrives.
    std::string text(length, '\0');
    is_.read(text.data(), length);
    if (!is_) throw input_error("Error reading string");
    return text;
}

std::pair<std::string, std::unique_ptr<tag_compound>> read_compound(std::istream& is, endian::endian e) {
    return stream_reader(is, e).read_compound();
}

std::pair<std::string, std::unique_ptr<tag>> read_tag(std::istream& is, endian::endian e) {
    return stream_reader(is, e).read_tag();
}

}  // namespace nbt::io
