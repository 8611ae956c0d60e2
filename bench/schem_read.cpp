// Opening a generated 512 x 256 x 512 Schem (67 million blocks, 429 palette
// entries, half of them air) through kr_reader_open and counting its non-air
// blocks, beside plain decompression of the same file by zcat. And decoding
// the BlockData of a quarter of its height (values of one and two bytes) from
// memory, by the one-thread reader and by the pool decoder on one worker,
// beside copying the same bytes in the same pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "formats/schem/schem_parallel_indices.hpp"
#include "generated_schem.hpp"
#include "process_memory.hpp"
#include "korvel_shared.h"

namespace {

using korvel::bench::generated_file;
using korvel::bench::kHeight;
using korvel::bench::kLength;
using korvel::bench::kWidth;
using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

// Only the child process started by std::system does the decompressing, and a non-zero exit status
// is reported as an error. Asking for generated_file() while the command is built keeps whatever
// that call has to do out of the timed loop.
void BM_ZcatBaseline(benchmark::State& state) {
    const std::string command = "zcat '" + generated_file().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_file())) / 1048576.0;
}

void BM_ReaderOpenCount(benchmark::State& state) {
    const std::filesystem::path& file = generated_file();
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    // The peak is reset first, then the current resident set is read. VmHWM includes memory that
    // was already resident, so the counter subtracts this starting value to show what opening
    // added.
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, file.string().c_str(), static_cast<int>(state.range(0)));
        kr_structure_info info{};
        if (reader == nullptr || kr_reader_info(reader, &info) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        // Overwritten in each iteration, so the counter shows the count from the last successful
        // open; it stays 0 if the first one fails.
        non_air = info.non_air_blocks;
        kr_reader_close(reader);
    }
    state.counters["non_air"] = static_cast<double>(non_air);
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    kr_context_destroy(context);
}

// With a height of 256 this is 64 layers, or 512 * 64 * 512 = 16,777,216 values, which the
// decoders take in four slabs of 4,194,304.
constexpr int kDecodedHeight = kHeight / 4;
constexpr std::size_t kDecodedValues = std::size_t{kWidth} * kDecodedHeight * kLength;
// A slab of the placement: sixteen layers.
constexpr std::size_t kSlabValues = std::size_t{kWidth} * kLength * 16;
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Built on the first call and kept for the whole process, so the three in-memory cases work on the
// same bytes.
const std::vector<std::uint8_t>& block_data() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> all;
        korvel::bench::visit_block_data(korvel::bench::palette_texts().size(), kWidth, kDecodedHeight, kLength,
                                        [&all](const std::vector<char>& piece) { all.insert(all.end(), piece.begin(), piece.end()); });
        return all;
    }();
    return bytes;
}

// Hands out block_data() in pieces of kPieceBytes, as a reader's refills do.
class MemorySource final : public korvel::schem::VarintSource {
public:
    MemorySource() : VarintSource(kPieceBytes) {}

    // Copies the next piece over the start of the buffer, so bytes not yet consumed are lost. The
    // last piece may be shorter than the capacity. Once next_ has reached the end, the minimum is
    // 0, nothing is copied and the false result ends the caller's loop. next_ can't pass the end,
    // so the subtraction doesn't wrap.
    bool refill() override {
        const std::vector<std::uint8_t>& bytes = block_data();
        position_ = 0;
        filled_ = std::min(capacity_, bytes.size() - next_);
        std::memcpy(buffer_, bytes.data() + next_, filled_);
        next_ += filled_;
        return filled_ != 0;
    }

private:
    std::size_t next_ = 0;
};

// Items are decoded values, while bytes are the encoded input, not the 16-bit output. The copy and
// both decoders report through here, which makes their rates directly comparable.
void count_decoded(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(kDecodedValues) * state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(block_data().size()) * state.iterations());
}

void BM_BlockDataCopyBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // A source only moves forward and has no rewind, so each iteration needs a new one.
        MemorySource source;
        while (source.refill()) benchmark::DoNotOptimize(source.buffer());
        benchmark::ClobberMemory();
    }
    count_decoded(state);
}

template <class Read>
void decode_slabs(benchmark::State& state, Read&& read) {
    // Left uninitialised because a successful read is expected to fill the span; zeroing it would
    // add work that isn't decoding. The same slab is reused for every read.
    auto slab = std::make_unique_for_overwrite<std::uint16_t[]>(kSlabValues);
    for (std::size_t at = 0; at < kDecodedValues; at += kSlabValues) {
        // Shortens the last slab when the height isn't a multiple of sixteen layers. With 64
        // layers each slab is full.
        const std::size_t count = std::min(kSlabValues, kDecodedValues - at);
        if (!read(std::span<std::uint16_t>(slab.get(), count))) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(slab.get());
    }
}

void BM_DecodeIndicesSerial(benchmark::State& state) {
    // The highest valid palette index, one less than the entry count: 429 entries give 428.
    const auto max = static_cast<std::uint16_t>(korvel::bench::palette_texts().size() - 1);
    for (auto _ : state) {
        MemorySource source;
        decode_slabs(state, [&](std::span<std::uint16_t> values) { return source.read_indices(values, max); });
    }
    count_decoded(state);
}

void BM_DecodeIndicesOnOneWorker(benchmark::State& state) {
    const auto max = static_cast<std::uint16_t>(korvel::bench::palette_texts().size() - 1);
    // Created outside the loop so that setting up the pool isn't timed. The decoder is declared
    // after both the source and the pool it is given, so it is destroyed before either of them.
    korvel::detail::BoundedThreadPool pool(1, 2);
    for (auto _ : state) {
        MemorySource source;
        korvel::schem::ParallelIndexDecoder decoder(source, pool);
        decode_slabs(state, [&](std::span<std::uint16_t> values) { return decoder.read_indices(values, max); });
    }
    count_decoded(state);
}

BENCHMARK(BM_ZcatBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderOpenCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BlockDataCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeIndicesSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is needed here: the CPU time of the benchmark's own thread would leave out
// decoding done on the worker.
BENCHMARK(BM_DecodeIndicesOnOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
