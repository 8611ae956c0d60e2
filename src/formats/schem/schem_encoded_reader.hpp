#pragma once
// Sequential readers of Schem block data (unsigned LEB128 palette indices):
// EncodedReader over a spool file, LimitedEncodedReader over the payload of
// the re-opened, decompressed source. Both read ahead through one buffer
// sized to the data, at most 1 MiB. ReadAheadSource loads another source's
// next pieces on a worker thread while the current one is decoded.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <istream>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/schem/schem_read_buffers.hpp"
#include "formats/schem/schem_varint_decode.hpp"

namespace korvel::schem {

class VarintSource {
public:
    explicit VarintSource(std::size_t capacity);
    virtual ~VarintSource() = default;
    VarintSource(const VarintSource&) = delete;
    VarintSource& operator=(const VarintSource&) = delete;

    // Empties the buffer and loads the next piece; false when nothing more arrives.
    virtual bool refill() = 0;

    bool read_byte(std::uint8_t& out) {
        if (position_ == filled_ && !refill()) return false;
        out = buffer_[position_++];
        return true;
    }

    // One value; false at the end, on a fifth continuation byte or above u32.
    bool read_varint(std::uint32_t& value, std::uint64_t& length);

    // Exactly count values, each at most max, handed to each(value) in order.
    template <class Each>
    bool read_values(std::uint64_t count, std::uint32_t max, Each&& each);

    // Exactly out.size() values, each at most max.
    bool read_indices(std::span<std::uint16_t> out, std::uint16_t max) {
        return read_values(out.size(), max, IndexWriter{out.data()});
    }

    std::uint8_t* buffer() { return buffer_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t filled() const { return filled_; }
    void set_position(std::uint64_t position) { position_ = position; }
    std::size_t capacity() const { return capacity_; }
    // Hands over the buffer with what it holds, and goes on into `fresh`, of
    // the same capacity, as an empty buffer.
    std::unique_ptr<std::uint8_t[]> exchange_buffer(std::unique_ptr<std::uint8_t[]> fresh) {
        std::swap(storage_, fresh);
        buffer_ = storage_.get();
        position_ = 0;
        filled_ = 0;
        return fresh;
    }

protected:
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::uint8_t* buffer_;
    std::uint64_t position_ = 0;
    std::uint64_t filled_ = 0;
};

class EncodedReader final : public VarintSource {
public:
    explicit EncodedReader(const std::filesystem::path& spool_path);

    bool good() const { return static_cast<bool>(file_); }
    bool refill() override;
    // Moves to an absolute offset: within the buffered bytes by moving the
    // position, else by seeking the file, after which the next refill reads
    // about expected_bytes (at least 64 KiB) instead of a whole buffer.
    bool seek(std::uint64_t offset, std::uint64_t expected_bytes = kLargeReadBufferBytes);
    // Absolute offset of the next unread byte.
    std::uint64_t offset() const { return buffer_start_ + position_; }

private:
    std::ifstream file_;
    std::uint64_t buffer_start_ = 0;
    std::uint64_t next_read_ = capacity_;
};

class LimitedEncodedReader final : public VarintSource {
public:
    LimitedEncodedReader(std::istream& source, std::uint64_t length)
        : VarintSource(read_buffer_bytes(length)), source_(source), remaining_(length) {}

    bool refill() override;
    std::uint64_t remaining() const { return remaining_; }
    bool consumed_completely() const { return remaining_ == 0 && position_ == filled_; }

private:
    std::istream& source_;
    std::uint64_t remaining_;
};

// Hands out the pieces of `inner` (which must outlive it) while a worker
// thread loads the next ones, up to kPiecesAhead, so a costly refill such as
// inflating goes on while the pieces before it are decoded, and does not stop
// whenever the decoding waits for room. When it reports the end, `inner` has
// been read to its end as well.
class ReadAheadSource final : public VarintSource {
public:
    static constexpr std::size_t kPiecesAhead = 8;

    explicit ReadAheadSource(VarintSource& inner);
    ~ReadAheadSource() override;

    bool refill() override;

private:
    struct Loaded {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    // The loader's work: refills `inner` and queues its filled buffers,
    // giving it a spare one in their place.
    void load_pieces();
    // A free buffer of the capacity, made when none is left over.
    std::unique_ptr<std::uint8_t[]> take_spare();

    VarintSource& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Loaded> loaded_;
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
    bool ended_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::future<void> loading_;
    // Last, so that it goes first: its worker uses everything above.
    detail::BoundedThreadPool loader_{1, 1};
};

template <class Each>
bool VarintSource::read_values(std::uint64_t count, std::uint32_t max, Each&& each) {
    while (count > 0) {
        if (position_ == filled_ && !refill()) return false;
        const DecodedValues run = decode_values(buffer_ + position_, filled_ - position_, count, max, false, each);
        position_ += run.bytes;
        count -= run.values;
        if (run.failed) return false;
        if (count == 0 || position_ == filled_) continue;
        // A value that may go on in the next piece.
        std::uint32_t value = 0;
        std::uint64_t length = 0;
        if (!read_varint(value, length) || value > max) return false;
        each(value);
        --count;
    }
    return true;
}

}  // namespace korvel::schem
