#pragma once
// Palette indices decoded on a worker pool. A value ends at the first byte
// whose high bit is clear, so counting such bytes tells where each piece of
// the stream starts in the output, and the pieces decode at once, in any
// order, into their own part of it. The caller's thread only cuts pieces.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/schem/schem_encoded_reader.hpp"

namespace korvel::schem {

class ParallelIndexDecoder {
public:
    // `source` and `pool` must outlive the decoder.
    ParallelIndexDecoder(VarintSource& source, detail::BoundedThreadPool& pool);

    // Exactly out.size() values, each at most max, the next ones of the
    // stream; false on the conditions VarintSource::read_indices fails on.
    bool read_indices(std::span<std::uint16_t> out, std::uint16_t max);
    // Whether any byte follows the values read so far.
    bool has_more();

private:
    // Bytes taken over from the source, the unfinished value of the piece
    // before them first.
    struct Piece {
        std::shared_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        std::size_t offset = 0;
    };

    bool next_piece();
    // Hands the next values of the current piece, at most `wanted`, to a
    // worker; false when the piece holds no complete value that may be
    // carried into the next one.
    bool submit_next(std::uint16_t* out, std::uint64_t wanted, std::uint16_t max, std::uint64_t& taken);
    // Waits for the oldest job; false when it failed.
    bool wait_oldest();

    VarintSource& source_;
    detail::BoundedThreadPool& pool_;
    Piece piece_;
    std::vector<std::uint8_t> carry_;
    std::deque<std::future<bool>> jobs_;
    std::size_t max_jobs_;
};

}  // namespace korvel::schem
