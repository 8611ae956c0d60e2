// One large gzip stream of Schem-like block data (varint palette indices,
// compressed at level 1 to little more than half) read through the inflating
// stream: ISA-L on one thread beside the parallel decoder on 2 and 4 workers,
// in the same run.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "core/pool_inflate_executor.hpp"
#include "nbt/io/izlibstream.hpp"

namespace {

constexpr std::size_t kDecodedBytes = std::size_t{128} << 20;
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

// The fixed seed gives the same bytes on every run. A new value is drawn for 7 of 16 top nibbles
// and the old one repeats otherwise, which gives the compressor runs to find.
std::string varint_blocks(std::size_t size) {
    std::string out;
    out.reserve(size + 8);
    std::uint32_t x = 12345;
    std::uint32_t value = 0;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        // Top five bits below 6 pick from 0 to 599, those from 6 to 13 from 0 to 39, so both
        // two-byte and one-byte varints occur.
        if ((x >> 28) < 7) value = (x >> 8) % ((x >> 27) < 6 ? 600 : 40);
        std::uint32_t v = value;
        do {
            // Low seven bits go first, with the high bit set while more follow: 300 becomes AC 02.
            out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
            v >>= 7;
        } while (v != 0);
    }
    // A two-byte varint can overshoot by one byte; the cut may split it, which is harmless as the
    // bytes are inflated but never parsed here.
    out.resize(size);
    return out;
}

const std::string& packed_blocks() {
    static const std::string packed = [] {
        const std::string plain = varint_blocks(kDecodedBytes);
        z_stream z{};
        // Window bits 31 are 15 for a 32 KiB window plus 16 for the gzip wrapper.
        deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // deflateBound makes room for the whole result, so the single Z_FINISH call below can
        // complete.
        std::string out(deflateBound(&z, plain.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }();
    return packed;
}

// Seekable bytes in memory, read without a copy.
class MemoryBuffer final : public std::streambuf {
public:
    // Borrows the string, which must outlive the buffer and stay unchanged. setg wants a mutable
    // pointer, hence the cast.
    explicit MemoryBuffer(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        return seekpos(pos_type(base + off), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        // The position just past the last byte is valid; anything beyond it fails and leaves the
        // read pointer where it was.
        if (pos < 0 || pos > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + static_cast<off_type>(pos), egptr());
        return pos;
    }
};

void BM_InflateGzipStream(benchmark::State& state) {
    const std::string& packed = packed_blocks();
    const auto workers = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<korvel::detail::PoolInflateExecutor> executor;
    // Built before the timed loop, so starting the pool is not measured; with 0 workers it stays
    // null and the stream decodes serially.
    if (workers > 0) executor = std::make_unique<korvel::detail::PoolInflateExecutor>(workers, 4 * workers);
    std::vector<char> piece(kReadBufferBytes);
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        MemoryBuffer memory(packed);
        std::istream in(&memory);
        zlib::izlibstream inflated(in, kReadBufferBytes);
        if (executor) {
            zlib::parallel_inflate_settings settings;
            settings.executor = executor.get();
            settings.chunks_ahead = 2 * workers;
            inflated.get_buf().decode_in_parallel(settings);
        }
        // A short last piece makes read fail but still has a gcount, so it is counted. Here 128
        // full reads are followed by one of 0 bytes, which ends the loop.
        while (inflated.read(piece.data(), static_cast<std::streamsize>(piece.size())) || inflated.gcount() > 0)
            decoded += static_cast<std::uint64_t>(inflated.gcount());
    }
    if (decoded != kDecodedBytes * state.iterations()) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(decoded));
    state.counters["ratio"] = static_cast<double>(kDecodedBytes) / static_cast<double>(packed.size());
}

BENCHMARK(BM_InflateGzipStream)->ArgName("workers")->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
