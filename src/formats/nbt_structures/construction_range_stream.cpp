/*
 * Positions a shared input stream and hands out bounded stretches of it. FileRangeStreamBuf seeks
 * once in restart, and each underflow then reads on from wherever the source stands. Nothing else
 * may therefore move the source between a restart and the end of that range.
 */
#include "formats/nbt_structures/construction_range_stream.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "formats/nbt_structures/axiombp_container.hpp"

namespace korvel {
namespace {

void seek_to(std::istream& in, std::int64_t offset, const std::string& label) {
    if (offset < 0) {
        throw std::runtime_error(label + " range exceeds stream limits at file offset " + std::to_string(offset));
    }
    // An earlier read may have left failbit set, and seekg does nothing on a failed stream.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) throw std::runtime_error(label + " seek offset " + std::to_string(offset) + " failed");
}

}  // namespace

std::vector<std::uint8_t> read_range_exact(std::istream& in, std::int64_t offset, std::int64_t count,
                                           const std::string& label) {
    // The count is checked while still signed, because the cast below would turn -1 into an
    // enormous length.
    if (offset < 0 || count < 0) {
        throw std::runtime_error(label + " range exceeds stream limits at file offset " + std::to_string(offset));
    }
    seek_to(in, offset, label);
    return read_bytes_exact(in, static_cast<std::uint64_t>(count), label);
}

FileRangeStreamBuf::FileRangeStreamBuf(std::istream& source, std::int64_t offset, std::uint64_t count,
                                       std::string label)
    : FileRangeStreamBuf(source) {
    restart(offset, count, std::move(label));
}

FileRangeStreamBuf::FileRangeStreamBuf(std::istream& source) : source_(source), remaining_(0), offset_(0) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

void FileRangeStreamBuf::restart(std::int64_t offset, std::uint64_t count, std::string label) {
    label_ = std::move(label);
    // The old range is emptied before the seek, so if the seek throws, the buffer reports end of
    // file and not leftover bytes of the former range.
    remaining_ = 0;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    seek_to(source_, offset, label_);
    remaining_ = count;
    offset_ = static_cast<std::uint64_t>(offset);
}

FileRangeStreamBuf::int_type FileRangeStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (remaining_ == 0) return traits_type::eof();
    // A range of 100000 bytes arrives as 65536 and then 34464.
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining_, kStep));
    source_.read(buffer_.data(), wanted);
    const std::streamsize got = source_.gcount();
    // A short read is accepted as long as it brings something; the next call then gets nothing and
    // reports the offset where the bytes ran out.
    if (got <= 0) throw std::runtime_error(label_ + " truncated at file offset " + std::to_string(offset_));
    remaining_ -= static_cast<std::uint64_t>(got);
    offset_ += static_cast<std::uint64_t>(got);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace korvel
