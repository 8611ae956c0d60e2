// Parse of a large gzip NBT document, beside a plain zlib inflate of the same
// bytes in the same run: the difference is the cost of building the tag tree.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"

namespace {

// A structure-like document: a large long array, many small palette-entry
// compounds and a list of block entities, about 24 MiB uncompressed.
nbt::tag_compound make_large_document() {
    nbt::tag_compound root;
    std::vector<std::int64_t> words(1 << 21);
    // The product is computed in unsigned 64-bit arithmetic, so it wraps instead of overflowing.
    // The 2,097,152 longs take 16 MiB of the document.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int64_t>(i * 0x9E3779B97F4A7C15ull);
    root.put("BlockStates", nbt::tag_long_array(std::move(words)));
    nbt::tag_list palette(nbt::tag_type::Compound);
    for (int i = 0; i < 50000; ++i) {
        // Names repeat every 997 entries while the states follow i, so entry 997 is block_0 again
        // but with age 5 and lit 1.
        palette.push_back(nbt::tag_compound{
            {"name", "minecraft:block_" + std::to_string(i % 997)},
            {"states", nbt::tag_compound{{"facing", "north"}, {"age", std::int32_t(i % 16)}, {"lit", std::int8_t(i & 1)}}},
            {"version", std::int32_t(17959425)}});
    }
    root.put("palette", std::move(palette));
    nbt::tag_list entities(nbt::tag_type::Compound);
    for (int i = 0; i < 20000; ++i) {
        entities.push_back(nbt::tag_compound{{"id", "Chest"}, {"x", std::int32_t(i)}, {"y", std::int32_t(64)},
                                             {"z", std::int32_t(-i)}, {"Items", nbt::tag_list(nbt::tag_type::Compound)},
                                             {"CustomName", "chest number " + std::to_string(i)}});
    }
    root.put("entities", std::move(entities));
    return root;
}

const std::string& gzip_document() {
    // Built on the first call and kept for the rest of the program. Both benchmarks fetch it
    // before their loops, so generating and compressing it is not timed.
    static const std::string packed = [] {
        std::ostringstream out;
        zlib::ozlibstream zs(out, 6, true);
        nbt::io::write_tag("Large", make_large_document(), zs, endian::big);
        // Ends the compressed stream before out.str() copies it; without this, the tail still held
        // by the compressor would be missing.
        zs.close();
        return out.str();
    }();
    return packed;
}

void BM_NbtParseGzip(benchmark::State& state) {
    const std::string& packed = gzip_document();
    for (auto _ : state) {
        // The stream copies the packed bytes on each iteration, and the tag tree is freed at the
        // end of it, so both costs are in the measured time.
        std::istringstream in(packed);
        zlib::izlibstream zs(in);
        auto result = nbt::io::read_compound(zs, endian::big);
        benchmark::DoNotOptimize(result.second.get());
    }
    // Counts compressed bytes, as the baseline does, so the two throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.size()));
}

// Baseline: inflate the same bytes with zlib alone, discarding the output.
void BM_ZlibInflateBaseline(benchmark::State& state) {
    const std::string& packed = gzip_document();
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        z_stream zs{};
        // 15 is the largest window and adding 32 makes zlib detect a gzip or zlib header itself.
        inflateInit2(&zs, 32 + 15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        zs.avail_in = static_cast<uInt>(packed.size());
        int ret = Z_OK;
        // All input is supplied up front, so each pass only rewinds the 64 KiB output buffer and
        // overwrites it. Z_STREAM_END or an error ends the loop; truncated input ends in
        // Z_BUF_ERROR.
        while (ret == Z_OK) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            ret = inflate(&zs, Z_NO_FLUSH);
        }
        benchmark::DoNotOptimize(zs.total_out);
        inflateEnd(&zs);
        if (ret != Z_STREAM_END) state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.size()));
}

BENCHMARK(BM_ZlibInflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NbtParseGzip)->Unit(benchmark::kMillisecond);

}  // namespace
