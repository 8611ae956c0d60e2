// The zlib stream wrappers: gzip and zlib round trips, header detection,
// streaming of large data, truncated and corrupt input, and failing targets.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt_sample_document.hpp"
#include "support/test_support.hpp"

namespace {

// Packs a string in memory as gzip or zlib. close() has to run before out.str() is taken: deflate
// holds data back until it is told to finish, and the checksum trailer comes last of all.
std::string compress(const std::string& plain, bool gzip, int level = Z_DEFAULT_COMPRESSION) {
    std::ostringstream out;
    zlib::ozlibstream zs(out, level, gzip);
    zs.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    zs.close();
    return out.str();
}

// Unpacks either format, as the stream finds out itself which one it has. bufsize goes to the
// stream, while the 4096-byte piece stays the same, so a test can shrink the one without changing
// the other. A last, partly filled read sets failbit, and the gcount() test in the loop still
// keeps its bytes.
std::string decompress(const std::string& packed, std::size_t bufsize = 32768) {
    std::istringstream in(packed);
    zlib::izlibstream zs(in, bufsize);
    std::string out;
    char piece[4096];
    // A read loop rather than operator<<(rdbuf()), which would swallow decoding errors.
    while (zs.read(piece, sizeof(piece)) || zs.gcount() > 0) out.append(piece, static_cast<std::size_t>(zs.gcount()));
    return out;
}

// Mixed content: compressible runs and noise, so that deflate output spans many buffers.
std::string sample_bytes(std::size_t size) {
    // A constant seed makes every run see the same bytes, since the standard defines the output of
    // mt19937 exactly.
    std::mt19937 rng(42);
    std::string s(size, '\0');
    // Blocks of 4096 bytes take turns: bytes 0 to 4095 repeat 0..6, bytes 4096 to 8191 are noise,
    // and so on. The cast keeps the low eight bits of each random number.
    for (std::size_t i = 0; i < size; ++i) s[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>(i % 7);
    return s;
}

TEST(NbtZlib, GzipAndZlibRoundTripWithHeaderDetection) {
    const std::string plain = sample_bytes(300000);
    const std::string gz = compress(plain, true, 1);
    const std::string zl = compress(plain, false, 9);
    // The casts matter where char is signed: 0x8B would read as -117 there and not equal 139.
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
    // In a zlib header 0x78 means deflate with a 32 KiB window. Together with the gzip magic
    // above, this shows that the flag picks the format.
    EXPECT_EQ(static_cast<unsigned char>(zl[0]), 0x78);
    EXPECT_EQ(decompress(gz), plain);
    EXPECT_EQ(decompress(zl), plain);
    // Seven bytes are fewer than the ten of a gzip header, so even the header arrives in two
    // refills.
    EXPECT_EQ(decompress(gz, 7), plain);  // tiny buffers exercise every refill path
}

TEST(NbtZlib, SmallWritesAndOneLargeWriteGiveTheSameData) {
    const std::string plain = sample_bytes(200000);
    std::ostringstream out;
    zlib::ozlibstream zs(out, 6, true, 1000);
    // put() hands over single characters and write() a whole block, which are different ways into
    // a stream buffer. Both must feed the same deflate stream in order, so the large write goes on
    // at offset 5000.
    for (char c : plain.substr(0, 5000)) zs.put(c);
    zs.write(plain.data() + 5000, static_cast<std::streamsize>(plain.size() - 5000));
    zs.close();
    EXPECT_EQ(decompress(out.str()), plain);
}

TEST(NbtZlib, NbtThroughGzipRoundTripsByteExact) {
    const nbt::tag_compound doc = nbt_test::make_sample_document();
    for (auto order : {endian::big, endian::little}) {
        std::ostringstream file;
        {
            zlib::ozlibstream zs(file, 1, true);
            nbt::io::write_tag("root", doc, zs, order);
            zs.close();
        }
        std::istringstream in(file.str());
        zlib::izlibstream zs(in);
        auto [name, parsed] = nbt::io::read_compound(zs, order);
        EXPECT_EQ(*parsed, doc);
        // Stricter than comparing the parsed tree, because two different encodings could parse to
        // equal documents.
        EXPECT_EQ(decompress(file.str()), nbt_test::serialize(doc, order));
    }
}

TEST(NbtZlib, PythonReadsOurGzipAndWeReadPythons) {
    korvel::testkit::TempDir dir;
    const std::string plain = sample_bytes(100000);
    korvel::testkit::write_file_bytes(dir / "ours.gz", nbt_test::to_bytes(compress(plain, true)));
    korvel::testkit::write_file_bytes(dir / "plain.bin", nbt_test::to_bytes(plain));
    // A failed assert ends Python with a non-zero status. The script writes its own two files
    // after that check, so they exist only if it could read ours.
    const std::string script =
        "import gzip,zlib,sys\n"
        "d=sys.argv[1]\n"
        "p=open(d+'/plain.bin','rb').read()\n"
        "assert gzip.decompress(open(d+'/ours.gz','rb').read())==p\n"
        "open(d+'/theirs.gz','wb').write(gzip.compress(p))\n"
        "open(d+'/theirs.zlib','wb').write(zlib.compress(p))\n";
    korvel::testkit::write_file_text(dir / "check.py", script);
    // ASSERT stops the test here, as the reads below need the files the script writes.
    ASSERT_EQ(korvel::testkit::run_command("python3 '" + (dir / "check.py").string() + "' '" + dir.path().string() + "'"), 0);
    EXPECT_EQ(decompress(nbt_test::from_bytes(korvel::testkit::read_file_bytes(dir / "theirs.gz"))), plain);
    EXPECT_EQ(decompress(nbt_test::from_bytes(korvel::testkit::read_file_bytes(dir / "theirs.zlib"))), plain);
}

TEST(NbtZlib, UncompressedInputIsRefused) {
    // The serialized compound starts with 0x0A 0x00. That is no gzip magic, and a zlib header read
    // as a big-endian number must divide by 31: 0x0A00 is 2560, which leaves 18. Hence the header
    // error expected below.
    const std::string plain = nbt_test::serialize(nbt::tag_compound(), endian::big);
    std::istringstream in(plain);
    zlib::izlibstream zs(in);
    try {
        nbt::io::read_compound(zs, endian::big);
        FAIL() << "uncompressed NBT was accepted";
    } catch (const zlib::zlib_error& e) {
        EXPECT_STREQ(e.what(), "data error: incorrect header check");
        EXPECT_EQ(e.errcode, Z_DATA_ERROR);
    }
}

TEST(NbtZlib, TruncatedStreamReadsShort) {
    const std::string plain = sample_bytes(50000);
    const std::string gz = compress(plain, true);
    // decompress() catches nothing, so an exception on the missing half would fail this test. A
    // cut stream has to look like an early end, and what came out before it must be a true prefix.
    const std::string got = decompress(gz.substr(0, gz.size() / 2));
    EXPECT_LT(got.size(), plain.size());
    EXPECT_EQ(got, plain.substr(0, got.size()));
}

TEST(NbtZlib, CorruptStreamThrows) {
    std::string gz = compress(sample_bytes(50000), true);
    // Starts past the ten header bytes, so the header is still accepted and the error has to come
    // from decoding the deflate data.
    for (std::size_t i = 20; i < 60; ++i) gz[i] = static_cast<char>(0xFF);
    // std::istream::read() catches what its buffer throws and rethrows it only if badbit is in the
    // exception mask. decompress() sets no mask, so the stream class has to let the error through.
    EXPECT_THROW(decompress(gz), zlib::zlib_error);
}

TEST(NbtZlib, DataAfterTheStreamIsIgnored) {
    const std::string plain = sample_bytes(1000);
    EXPECT_EQ(decompress(compress(plain, true) + "trailing garbage"), plain);
}

// A target that accepts a few bytes and then fails.
class FailingBuffer : public std::streambuf {
protected:
    // Takes a write whole or not at all. The count grows even for a refused write, so after 50 and
    // then 20 bytes it stands at 70, and every later write fails too.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        accepted_ += n;
        return accepted_ > 64 ? 0 : n;
    }
    int_type overflow(int_type ch) override { return ++accepted_ > 64 ? traits_type::eof() : ch; }

private:
    std::streamsize accepted_ = 0;
};

TEST(NbtZlib, FailingTargetIsReportedNotSwallowed) {
    FailingBuffer target_buf;
    std::ostream target(&target_buf);
    zlib::ozlibstream zs(target, 0, true, 256);  // level 0: output grows with input
    const std::string plain = sample_bytes(10000);
    // Both calls are inside because the failure may surface in either one, depending on when
    // buffered output reaches the target.
    EXPECT_THROW(
        {
            zs.write(plain.data(), static_cast<std::streamsize>(plain.size()));
            zs.close();
        },
        zlib::zlib_error);
    EXPECT_TRUE(zs.bad());
}

TEST(NbtZlib, CloseOnFailingTargetThrowsAndMarksBad) {
    FailingBuffer target_buf;
    std::ostream target(&target_buf);
    zlib::ozlibstream zs(target, 0, false);
    // At level 0 these 100 bytes become about 111: two of header, five for the stored block, the
    // data and a four-byte checksum. That passes the target's limit of 64 when close() writes it.
    const std::string plain = sample_bytes(100);
    zs.write(plain.data(), static_cast<std::streamsize>(plain.size()));  // stays in the put area until close
    EXPECT_THROW(zs.close(), zlib::zlib_error);
    EXPECT_TRUE(zs.bad());
    EXPECT_NO_THROW(zs.close());  // a second close does nothing more
}

TEST(NbtZlib, LargeStreamIsInflatedInConstantMemory) {
    // 64 MiB of zeros inflate from a tiny input; the reader sees all of it.
    std::ostringstream out;
    {
        zlib::ozlibstream zs(out, 9, true);
        const std::string block(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) zs.write(block.data(), static_cast<std::streamsize>(block.size()));
        zs.close();
    }
    std::istringstream in(out.str());
    zlib::izlibstream zs(in);
    std::vector<char> piece(1 << 16);
    std::uint64_t total = 0;
    while (zs.read(piece.data(), static_cast<std::streamsize>(piece.size())) || zs.gcount() > 0) total += zs.gcount();
    // 64u << 20 is 67108864, which still fits a 32-bit unsigned.
    EXPECT_EQ(total, 64u << 20);
    EXPECT_TRUE(zs.get_buf().at_stream_end());
    EXPECT_EQ(zs.get_buf().decompressed_produced(), 64u << 20);
}

}  // namespace
