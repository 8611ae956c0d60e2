/*
 * Feeds encoded bytes to the varint decoding through one buffer that each source refills its own
 * way: from a seekable spool file, from a length-limited stream, or from pieces loaded by a worker
 * thread. Decoding runs from position_ to filled_ and calls refill when they meet. In
 * ReadAheadSource the queue, the spares and the end flags are shared under mutex_, and changed_
 * wakes both sides.
 */
#include "formats/schem/schem_encoded_reader.hpp"

#include <algorithm>
#include <utility>

namespace korvel::schem {

VarintSource::VarintSource(std::size_t capacity)
    : capacity_(capacity), storage_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), buffer_(storage_.get()) {}

// Collects seven bits per byte, lowest first: AC 02 gives 44 + (2 << 7) = 300 with length 2. Going
// through read_byte lets a value straddle two refills. A fifth byte can carry bits above the 32nd,
// hence the 64-bit sum and its check.
bool VarintSource::read_varint(std::uint32_t& value, std::uint64_t& length) {
    std::uint64_t result = 0;
    for (int i = 0; i < 5; ++i) {
        std::uint8_t byte = 0;
        if (!read_byte(byte)) return false;
        result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            if (result > 0xFFFFFFFFull) return false;
            value = static_cast<std::uint32_t>(result);
            length = static_cast<std::uint64_t>(i) + 1;
            return true;
        }
    }
    return false;
}

ReadAheadSource::ReadAheadSource(VarintSource& inner) : VarintSource(inner.capacity()), inner_(inner) {}

ReadAheadSource::~ReadAheadSource() {
    // The worker must be done with the inner source before anyone else uses it.
    if (!loading_.valid()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    loading_.wait();
}

std::unique_ptr<std::uint8_t[]> ReadAheadSource::take_spare() {
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            std::unique_ptr<std::uint8_t[]> spare = std::move(spare_.back());
            spare_.pop_back();
            return spare;
        }
    }
    return std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
}

void ReadAheadSource::load_pieces() {
    try {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Holds the loader back at kPiecesAhead queued pieces. The lock is dropped before
                // the inner refill, so decoding can take pieces meanwhile.
                changed_.wait(lock, [this] { return stopping_ || loaded_.size() < kPiecesAhead; });
                if (stopping_) return;
            }
            // A refill starts at the buffer's first byte, so the buffer is the piece.
            if (!inner_.refill()) break;
            const std::size_t size = inner_.filled();
            // An empty piece is not queued, because read_byte takes a byte after a successful
            // refill without checking again.
            if (size == 0) continue;
            Loaded piece{inner_.exchange_buffer(take_spare()), size};
            {
                std::lock_guard lock(mutex_);
                loaded_.push_back(std::move(piece));
            }
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Kept for refill, which rethrows it on the decoding thread once the pieces queued before
        // it are used up.
        failure_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool ReadAheadSource::refill() {
    position_ = 0;
    filled_ = 0;
    if (!loading_.valid()) loading_ = loader_.submit([this] { load_pieces(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !loaded_.empty() || ended_; });
    if (loaded_.empty()) {
        if (failure_) std::rethrow_exception(failure_);
        return false;
    }
    // The piece decoded so far becomes a spare for the loader.
    spare_.push_back(std::move(storage_));
    storage_ = std::move(loaded_.front().bytes);
    filled_ = loaded_.front().size;
    loaded_.pop_front();
    buffer_ = storage_.get();
    lock.unlock();
    changed_.notify_all();
    return true;
}

EncodedReader::EncodedReader(const std::filesystem::path& spool_path)
    : VarintSource(file_read_buffer_bytes(spool_path)), file_(spool_path, std::ios::binary) {}

bool EncodedReader::refill() {
    // Must come before filled_ is cleared, so that offset() goes on counting the bytes of the used
    // buffer.
    buffer_start_ += filled_;
    position_ = 0;
    filled_ = 0;
    if (!file_.is_open()) return false;
    const std::streamsize got =
        file_.rdbuf()->sgetn(reinterpret_cast<char*>(buffer_), static_cast<std::streamsize>(next_read_));
    next_read_ = capacity_;
    if (got <= 0) return false;
    filled_ = static_cast<std::uint64_t>(got);
    return true;
}

bool EncodedReader::seek(std::uint64_t offset, std::uint64_t expected_bytes) {
    // An offset right at the end of the buffered bytes counts as inside: the next read refills
    // from where the file already stands.
    if (offset >= buffer_start_ && offset <= buffer_start_ + filled_ && filled_ != 0) {
        position_ = offset - buffer_start_;
        return true;
    }
    constexpr std::uint64_t kMinimumRead = std::uint64_t{1} << 16;
    // The lower bound is cut to the capacity because std::clamp needs it no higher than the upper
    // one; a capacity of 10,000 makes both 10,000.
    next_read_ = std::clamp<std::uint64_t>(expected_bytes, std::min<std::uint64_t>(kMinimumRead, capacity_), capacity_);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    buffer_start_ = offset;
    position_ = 0;
    filled_ = 0;
    return static_cast<bool>(file_);
}

bool LimitedEncodedReader::refill() {
    position_ = 0;
    filled_ = 0;
    if (remaining_ == 0) return false;
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining_, capacity_));
    source_.read(reinterpret_cast<char*>(buffer_), wanted);
    // A short read is an error rather than a last piece, and leaves remaining_ unchanged, so
    // consumed_completely stays false.
    if (source_.gcount() != wanted) return false;
    remaining_ -= static_cast<std::uint64_t>(wanted);
    filled_ = static_cast<std::uint64_t>(wanted);
    return true;
}

}  // namespace korvel::schem
