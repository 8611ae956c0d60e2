// The section layer of Construction files: exact reads, range streams, the
// compression probe, the messages of cut and damaged ranges, and the bound
// on what a range may inflate to.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/nbt_structures/construction_inflate_stream.hpp"
#include "formats/nbt_structures/construction_range_stream.hpp"
#include "formats/nbt_structures/construction_section.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/tag_primitive.hpp"
#include "support/nbt_bytes.hpp"

namespace korvel {
namespace {

// {"n": 7} with an empty root name, written byte by byte.
std::string small_document() {
    testkit::NbtBytes doc;
    doc.tag(10, "").tag(3, "n").i32(7).end();
    return doc.bytes();
}

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

// Room for every range of these tests; the budget's own bound has a test of its own.
constexpr std::uint64_t kSectionBudget = std::uint64_t{64} << 20;

std::istringstream file_of(const std::string& bytes) { return std::istringstream(bytes, std::ios::binary); }

std::string zlib_bytes(const std::string& raw) {
    std::ostringstream out(std::ios::binary);
    zlib::ozlibstream z(out);
    z.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    z.close();
    return out.str();
}

TEST(ConstructionSection, ExactReadsAndTheirMessages) {
    std::istringstream file = file_of("0123456789");
    EXPECT_EQ(read_range_exact(file, 3, 4, "L").size(), 4u);
    EXPECT_EQ(failure_of([&] { read_range_exact(file, 8, 5, "L"); }), "L truncated at file offset 10");
    EXPECT_EQ(failure_of([&] { read_range_exact(file, -1, 2, "L"); }), "L range exceeds stream limits at file offset -1");
    EXPECT_EQ(failure_of([&] { read_range_exact(file, 1, -2, "L"); }), "L range exceeds stream limits at file offset 1");
    EXPECT_EQ(failure_of([&] { FileRangeStreamBuf range(file, -4, 1, "L"); }),
              "L range exceeds stream limits at file offset -4");
}

TEST(ConstructionSection, RawZlibAndGzipRangesReadTheSameCompound) {
    const std::string doc = small_document();
    for (const std::string& stored : {doc, zlib_bytes(doc), testkit::gzip_bytes(doc), doc + "ignored tail"}) {
        std::istringstream file = file_of("prefix" + stored + "suffix");
        const nbt::tag_compound root = read_construction_section(file, 6, static_cast<std::int64_t>(stored.size()), "L", kSectionBudget);
        EXPECT_EQ(root.at("n").as<nbt::tag_int>().get(), 7);
    }
}

TEST(ConstructionSection, MessagesOfCutAndDamagedRanges) {
    const std::string doc = small_document();
    const std::string gzip = testkit::gzip_bytes(doc);
    const auto read = [](const std::string& bytes, std::int64_t count) {
        return failure_of([&] {
            std::istringstream file = file_of(bytes);
            read_construction_section(file, 0, count, "L", kSectionBudget);
        });
    };
    // A one-byte range is never compressed: 0x78 is then a tag type.
    EXPECT_EQ(read("\x78", 1), "L NBT parse failed: Invalid tag type: 120");
    // Cut inside the NBT the message is wrapped, after it not.
    EXPECT_EQ(read(gzip.substr(0, 12), 12), "L NBT parse failed: L compressed payload is truncated at offset 12");
    const auto after = static_cast<std::int64_t>(gzip.size() - 4);
    EXPECT_EQ(read(gzip.substr(0, after), after), "L compressed payload is truncated at offset " + std::to_string(after));
    // A range past the end of the file: inside the NBT, and after it.
    EXPECT_EQ(read(doc.substr(0, 5), 40), "L NBT parse failed: L truncated at file offset 5");
    EXPECT_EQ(read(doc, 40), "L truncated at file offset " + std::to_string(doc.size()));
    std::string corrupt = zlib_bytes(doc);
    corrupt[1] = '\x9d';  // header check bits no longer fit
    EXPECT_EQ(read(corrupt, static_cast<std::int64_t>(corrupt.size())),
              "L NBT parse failed: L inflate failed at compressed offset 2: incorrect header check");
}

// One reader serves a run of ranges through the same buffers and inflater: each
// range reads as it does alone, also right after a range that failed.
TEST(ConstructionSection, OneReaderServesEveryKindOfRangeInTurn) {
    const std::string doc = small_document();
    const std::string gzip = testkit::gzip_bytes(doc);
    struct Stored {
        std::string bytes;
        std::int64_t count;
        std::string failure;
    };
    const std::vector<Stored> ranges = {
        {zlib_bytes(doc), -1, ""},
        {gzip.substr(0, 12), 12, "L NBT parse failed: L compressed payload is truncated at offset 12"},
        {gzip, -1, ""},
        {doc, -1, ""},
        {gzip, static_cast<std::int64_t>(gzip.size() - 4),
         "L compressed payload is truncated at offset " + std::to_string(gzip.size() - 4)},
        {zlib_bytes(doc), -1, ""},
    };
    std::string bytes;
    std::vector<std::int64_t> offsets;
    for (const Stored& range : ranges) {
        offsets.push_back(static_cast<std::int64_t>(bytes.size()));
        bytes += range.bytes;
    }
    std::istringstream file = file_of(bytes);
    ConstructionSectionReader reader(file, kSectionBudget);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Stored& range = ranges[i];
        const std::int64_t count = range.count >= 0 ? range.count : static_cast<std::int64_t>(range.bytes.size());
        int value = 0;
        const std::string failure = failure_of([&] {
            value = reader.read(offsets[i], count, "L").at("n").as<nbt::tag_int>().get();
        });
        EXPECT_EQ(failure, range.failure.empty() ? "no failure" : range.failure) << "range " << i;
        if (range.failure.empty()) EXPECT_EQ(value, 7) << "range " << i;
    }
}

TEST(ConstructionSection, ARangePastTheBudgetFailsAsItInflates) {
    // 4 MiB of zeros in a few kilobytes; one range read with a 1 MiB budget
    // stops there, the same range with room reads.
    testkit::NbtBytes nbt;
    nbt.tag(10, "").tag(7, "zeros").i32(4 << 20).raw(std::vector<std::uint8_t>(4 << 20, 0)).end();
    const std::string stored = zlib_bytes(nbt.bytes());
    ASSERT_LT(stored.size(), std::size_t{1} << 16);
    const auto read = [&](std::uint64_t budget) {
        return failure_of([&] {
            std::istringstream file = file_of(stored);
            read_construction_section(file, 0, static_cast<std::int64_t>(stored.size()), "L", budget);
        });
    };
    EXPECT_EQ(read(1 << 20), "L NBT parse failed: L inflated size exceeds soft_memory_budget");
    EXPECT_EQ(read(8 << 20), "no failure");
}

TEST(ConstructionSection, SafeVolume) {
    EXPECT_EQ(safe_volume(16, 16, 16, "L"), 4096u);
    EXPECT_EQ(failure_of([] { safe_volume(std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1, "L"); }),
              "L volume overflow");
    EXPECT_EQ(failure_of([] { safe_volume(std::uint64_t{1} << 31, std::uint64_t{1} << 31, 8, "L"); }),
              "L volume overflow");
}

// 2 GiB and one byte of zeros, deflated piece by piece (about 2 MiB).
std::string deflated_zeros_past_bound() {
    z_stream stream{};
    deflateInit(&stream, 1);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string piece(1 << 16, '\0');
    const auto pump = [&](const char* data, std::size_t size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(piece.data());
            stream.avail_out = static_cast<uInt>(piece.size());
            deflate(&stream, flush);
            out.append(piece.data(), piece.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    for (int i = 0; i < 2048; ++i) pump(zeros.data(), zeros.size(), Z_NO_FLUSH);
    pump(zeros.data(), 1, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

TEST(ConstructionSection, ARangeInflatesToAtMostTwoGiB) {
    std::istringstream source = file_of(deflated_zeros_past_bound());
    InflateStreamBuf inflater(source, "L", 15, std::numeric_limits<std::uint64_t>::max());
    std::istream in(&inflater);
    in.exceptions(std::ios::badbit);
    std::string piece(1 << 20, '\0');
    std::uint64_t total = 0;
    const std::string failure = failure_of([&] {
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) total += piece.size();
    });
    EXPECT_EQ(failure, "L inflated size exceeds 2 GiB");
    // Delivered up to the inflate step that would cross the bound.
    EXPECT_GT(total, kConstructionMaxInflated - 2 * piece.size());
    EXPECT_LE(total, kConstructionMaxInflated);
}

}  // namespace
}  // namespace korvel
