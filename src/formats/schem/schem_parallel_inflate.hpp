#pragma once
// Inflating a placement's gzip Schem source on several threads: once the
// read stands at the block data, the open stream goes on in parallel on a
// worker pool of its own (not the slab workers', whose tasks wait on the
// inflated data), within a share of the placement's memory budget.
#include <cstdint>
#include <istream>
#include <memory>

#include "core/pool_inflate_executor.hpp"
#include "nbt/io/parallel_inflater.hpp"

namespace korvel::schem {

class ParallelInflate {
public:
    // Nothing for fewer than 6 threads, for a source too small to gain, or
    // when block data that compresses this well would not fit the budget's
    // share. KORVEL_SCHEM_INFLATE_CHUNK_BYTES forces chunks of that size
    // from 2 threads on (tests make small sources take many chunks with it).
    static std::unique_ptr<ParallelInflate> plan(std::uint64_t threads, std::uint64_t soft_memory_budget,
                                                 std::uint64_t source_bytes, std::uint64_t decoded_bytes);

    ParallelInflate(std::uint64_t threads, const zlib::parallel_inflate_settings& settings);

    // Switches the source to parallel inflating when it is an inflating
    // stream that can; true when it did.
    bool start(std::istream& source);

private:
    detail::PoolInflateExecutor executor_;
    zlib::parallel_inflate_settings settings_;
};

}  // namespace korvel::schem
