// Gzip output deflated in pieces on a pool: small outputs keep the bytes of
// zlib's own gzip stream, larger ones are one valid member holding the same
// data whatever the pool, and failures are reported at close.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "core/parallel_gzip_stream.hpp"
#include "core/thread_pool.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/zlib_error.hpp"
#include "support/gzip_member.hpp"

namespace korvel {
namespace {

// Text with repeats a deflater can find, and bytes it cannot.
std::string sample_data(std::size_t size) {
    // The content depends on the index alone, because the generator also steps for the text bytes.
    // Runs of 700 text bytes alternate with 700 noisy ones, and the fixed non-zero seed gives the
    // same data on each run; a zero state would stay zero under shifts and xors.
    std::string data(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = (i / 700) % 2 == 0 ? static_cast<char>('a' + i % 7) : static_cast<char>(state);
    }
    return data;
}

// The reference output, written in one call through a single zlib stream. `close` has to come
// before `out.str()`, because it writes the end of the deflate data and the gzip trailer.
std::string plain_gzip(const std::string& data, int level) {
    std::ostringstream out;
    zlib::ozlibstream gzip(out, level, true, 32768);
    gzip.write(data.data(), static_cast<std::streamsize>(data.size()));
    gzip.close();
    return out.str();
}

// Writes the data in parts of `part` bytes, as an NBT writer would.
std::string parallel_gzip(const std::string& data, const ParallelGzipSettings& settings,
                          detail::BoundedThreadPool* pool, std::size_t part) {
    std::ostringstream out;
    ParallelGzipStream gzip(out, settings, pool);
    // The last part is cut to what is left: 200000 bytes in parts of 70000 are written as 70000,
    // 70000 and 60000. Empty data makes no write at all, so `close` alone must produce a valid
    // stream.
    for (std::size_t at = 0; at < data.size(); at += part)
        gzip.write(data.data() + at, static_cast<std::streamsize>(std::min(part, data.size() - at)));
    gzip.close();
    return out.str();
}

// `size` is the length of the data and `part` the length of one write, so the same bytes can
// arrive singly or in one call.
struct GzipCase {
    const char* label;
    std::size_t size;
    std::size_t part;
    int level;
};

TEST(ParallelGzipStream, OutputWithinTheSerialLimitIsZlibsOwnGzip) {
    const GzipCase cases[] = {
        {"empty", 0, 1, 1},        {"one byte", 1, 1, 1},          {"byte by byte", 3000, 1, 1},
        {"exactly the limit", 200000, 1000, 1}, {"large parts", 200000, 70000, 1}, {"level 6", 150000, 333, 6},
    };
    // Pieces are far smaller than the serial limit, so equal bytes show that the limit decides and
    // not the piece size. Data of exactly 200000 bytes still counts as within it.
    ParallelGzipSettings settings;
    settings.serial_limit = 200000;
    settings.piece_bytes = 10000;
    detail::BoundedThreadPool pool(3, 3);
    for (const GzipCase& c : cases) {
        SCOPED_TRACE(c.label);
        settings.level = c.level;
        const std::string data = sample_data(c.size);
        EXPECT_EQ(parallel_gzip(data, settings, &pool, c.part), plain_gzip(data, c.level));
    }
}

TEST(ParallelGzipStream, PiecesMakeOneMemberOfTheSameDataWithOrWithoutAPool) {
    const GzipCase cases[] = {
        {"one past the limit", 50001, 1000, 1},
        {"piece borders exact", 120000, 10000, 1},
        {"many pieces, small parts", 257123, 7, 1},
        {"one large part", 300000, 300000, 1},
        {"level 9", 100000, 4096, 9},
    };
    ParallelGzipSettings settings;
    settings.serial_limit = 50000;
    settings.piece_bytes = 10000;
    // Fewer pieces in flight than the 12 that 120000 bytes fill, so the writer has to wait for
    // earlier pieces and reuse their places.
    settings.pieces_in_flight = 3;
    detail::BoundedThreadPool pool(4, 4);
    for (const GzipCase& c : cases) {
        SCOPED_TRACE(c.label);
        settings.level = c.level;
        const std::string data = sample_data(c.size);
        const std::string pooled = parallel_gzip(data, settings, &pool, c.part);
        // Without a pool the bytes must be identical, so the output cannot depend on which thread
        // finishes a piece first.
        EXPECT_EQ(pooled, parallel_gzip(data, settings, nullptr, c.part));
        // The reference uses the same level because one byte of the gzip header varies with it.
        EXPECT_EQ(pooled.substr(0, 10), plain_gzip(std::string(), c.level).substr(0, 10)) << "the header zlib writes";
        const auto inflated = testkit::inflate_one_gzip_member(pooled);
        ASSERT_TRUE(inflated.has_value());
        EXPECT_EQ(*inflated, data);
        // Primed with the previous piece, the pieces compress about as well as one stream.
        EXPECT_LT(pooled.size(), plain_gzip(data, c.level).size() * 21 / 20 + 64);
    }
}

TEST(ParallelGzipStream, FailingTargetIsReportedAtClose) {
    // One size lies within the serial limit of 50000 and the other past it, so both ways of
    // writing meet the broken target.
    for (const std::size_t size : {std::size_t{100}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        std::ostringstream out;
        ParallelGzipSettings settings;
        settings.serial_limit = 50000;
        settings.piece_bytes = 10000;
        // Declared before the stream, so it is destroyed after it and outlives work the stream may
        // have handed over.
        detail::BoundedThreadPool pool(2, 2);
        ParallelGzipStream gzip(out, settings, &pool);
        // Set after the stream is built, so the target breaks while in use. The string stream
        // itself does not throw, which leaves the gzip stream to notice the failure.
        out.setstate(std::ios::badbit);
        const std::string data = sample_data(size);
        EXPECT_THROW(
            {
                gzip.write(data.data(), static_cast<std::streamsize>(data.size()));
                gzip.close();
            },
            zlib::zlib_error);
        EXPECT_TRUE(gzip.bad());
    }
}

}  // namespace
}  // namespace korvel
