// Moving 100,000 small chunk records through the chunk stream's bounded queue
// to a consumer thread, beside a plain loop handing the same records to the
// same sink on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/chunk_stream.hpp"

namespace {

using namespace korvel;

constexpr int kChunks = 100'000;

// Each record built by small_chunk carries exactly one block entity, so after a complete run
// entities equals the number of chunks pushed.
class CountingSink : public ChunkSink {
public:
    Result<void> push(StreamedChunk&& chunk) override {
        entities += chunk.block_entities.size();
        benchmark::DoNotOptimize(chunk);
        return make_ok();
    }
    Result<void> finish() override { return make_ok(); }
    void cancel() override {}
    std::uint64_t entities = 0;
};

StreamedChunk small_chunk(int i) {
    StreamedChunk chunk;
    // Every record gets its own position: i = 12,345 gives {345, 12}.
    chunk.pos = ChunkPos{i % 1000, i / 1000};
    chunk.block_entities.push_back(BlockEntity{BlockPos{1, -64, 1}, {10, 0, 0, 0}});
    return chunk;
}

void BM_ChunkStreamQueue(benchmark::State& state) {
    // The benchmark argument is in MiB and becomes bytes here: 2 gives 2,097,152.
    const ChunkStreamOptions options{0, static_cast<std::size_t>(state.range(0)) * 1024 * 1024};
    for (auto _ : state) {
        // A fresh sink per iteration restarts the count at zero; the check after run() compares it
        // with a single pass.
        CountingSink sink;
        ChunkStream stream([](ChunkSink& queue) -> Result<void> {
            for (int i = 0; i < kChunks; ++i) {
                auto pushed = queue.push(small_chunk(i));
                // Returning the failed result stops producing at once and hands the error to the
                // stream.
                if (!pushed.ok) return pushed;
            }
            return make_ok();
        });
        auto result = stream.run(sink, options);
        if (!result.ok || sink.entities != kChunks) state.SkipWithError("stream failed");
    }
    state.SetItemsProcessed(state.iterations() * kChunks);
}
// Wall time is reported because the main thread's CPU time alone would leave out work done on the
// other thread.
BENCHMARK(BM_ChunkStreamQueue)->Arg(2)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkStreamBaselineLoop(benchmark::State& state) {
    for (auto _ : state) {
        CountingSink sink;
        for (int i = 0; i < kChunks; ++i) {
            auto pushed = sink.push(small_chunk(i));
            benchmark::DoNotOptimize(pushed);
        }
        auto finished = sink.finish();
        benchmark::DoNotOptimize(finished);
    }
    state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_ChunkStreamBaselineLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
