#include "formats/schem/schem_parallel_inflate.hpp"

#include <algorithm>
#include <optional>

#include "nbt/io/izlibstream.hpp"
#include "platform/environment.hpp"

namespace korvel::schem {
namespace {

// The parallel inflater's part of the soft memory budget: the slab windows,
// row writes and encoders take the rest.
constexpr std::uint64_t kBudgetShareDivisor = 4;
constexpr std::size_t kLargestChunk = std::size_t{2} << 20;
constexpr std::size_t kSmallestChunk = std::size_t{256} << 10;
// Decoding in parallel takes about twice the work of ISA-L on one thread, so
// it pays only where the slab work leaves cores for it: placements on 2 and
// 4 threads (and cores) were slower with it, on 8 about as fast or faster.
constexpr std::uint64_t kLeastThreads = 6;
// Sources of fewer chunks per worker gain too little.
constexpr std::uint64_t kLeastChunksPerWorker = 4;
// Room a chunk's output leaves above the source's average compression ratio.
constexpr std::uint64_t kRatioMarginPercent = 150;

}  // namespace

std::unique_ptr<ParallelInflate> ParallelInflate::plan(std::uint64_t threads, std::uint64_t soft_memory_budget,
                                                       std::uint64_t source_bytes, std::uint64_t decoded_bytes) {
    if (threads < 2 || source_bytes == 0) return nullptr;
    const std::uint64_t share = soft_memory_budget / kBudgetShareDivisor;
    zlib::parallel_inflate_settings settings;
    settings.chunks_ahead = static_cast<std::size_t>(threads) + 2;
    // Tests make small sources take many chunks.
    if (const std::optional<std::uint64_t> chunk = platform::env_decimal("KORVEL_SCHEM_INFLATE_CHUNK_BYTES")) {
        settings.chunk_bytes = static_cast<std::size_t>(std::max<std::uint64_t>(*chunk, 1));
        settings.max_chunk_output = std::size_t{1} << 20;
        return std::make_unique<ParallelInflate>(threads, settings);
    }
    if (threads < kLeastThreads) return nullptr;
    for (std::size_t chunk = kLargestChunk; chunk >= kSmallestChunk; chunk /= 2) {
        if (source_bytes < kLeastChunksPerWorker * threads * chunk) continue;
        settings.chunk_bytes = chunk;
        const double expected_output = static_cast<double>(decoded_bytes) / static_cast<double>(source_bytes) *
                                       static_cast<double>(chunk);
        settings.max_chunk_output = static_cast<std::size_t>(expected_output * kRatioMarginPercent / 100) + chunk;
        if (zlib::parallel_inflate_memory(settings) <= share) return std::make_unique<ParallelInflate>(threads, settings);
    }
    return nullptr;
}

ParallelInflate::ParallelInflate(std::uint64_t threads, const zlib::parallel_inflate_settings& settings)
    : executor_(static_cast<std::size_t>(threads), 2 * (settings.chunks_ahead + 2)), settings_(settings) {
    settings_.executor = &executor_;
}

bool ParallelInflate::start(std::istream& source) {
    auto* inflating = dynamic_cast<zlib::izlibstream*>(&source);
    return inflating != nullptr && inflating->get_buf().decode_in_parallel(settings_);
}

}  // namespace korvel::schem
