/*
 * Keeps its own position beside the stream's and checks each request against the file size before
 * touching the stream. Seeks and reads both update that position, which is also the offset
 * reported in errors.
 */
#include "formats/nbt_structures/bcf_reader.hpp"

#include <stdexcept>

namespace korvel {

void BcfReader::fail_truncated(std::string_view label) const {
    throw std::runtime_error("BCF " + std::string(label) + " truncated at offset " + std::to_string(position_));
}

void BcfReader::seek(std::uint64_t offset, std::string_view label) {
    if (offset > file_size_) fail_truncated(label);
    // Clears state flags left by an earlier failed read, which would make the seek fail.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in_) fail_truncated(label);
    position_ = offset;
}

void BcfReader::read_bytes(char* out, std::uint64_t count, std::string_view label) {
    // The first test keeps the subtraction from wrapping. At position 10 of 12, a request for 4
    // bytes fails because 2 remain.
    if (position_ > file_size_ || file_size_ - position_ < count) fail_truncated(label);
    in_.read(out, static_cast<std::streamsize>(count));
    const auto got = static_cast<std::uint64_t>(in_.gcount());
    position_ += got;
    if (got != count) fail_truncated(label);
}

std::string BcfReader::read_string(std::string_view label) {
    const std::uint16_t length = read_u16(label);
    std::string text(length, '\0');
    read_bytes(text.data(), length, label);
    return text;
}

}  // namespace korvel
