// The table-block reader that takes the place of LevelDB's: stored and raw
// DEFLATE blocks, the ids it refuses, checksums, and hostile handles.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "support/table_file.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace {

using worlddb_test::deflateRaw;
using worlddb_test::MemoryFile;
using worlddb_test::withTrailer;

using worlddb_test::BlockRead;
using Delvane::blockformat::KeysOnlyBlockReads;

// Reads one block out of a file held in memory. The size is that of the stored bytes without the
// trailer, as in a block handle, and ownsMemory selects whether the file hands back its own memory
// or fills the caller's buffer.
BlockRead readBlock(const std::string& file, std::uint64_t size, bool verify, bool ownsMemory,
                    std::uint64_t offset = 0) {
    MemoryFile source(file, ownsMemory);
    return worlddb_test::readBlockAt(source, offset, size, verify);
}

// Repetitive text that deflates well. At 5890 bytes it stays far below the size at which blocks
// are no longer cached.
std::string sampleContents() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "minecraft:stone " + std::to_string(i) + "\n";
    return text;
}

// The parameter is passed on as ownsMemory, so each test of this suite runs against both kinds of
// file.
class BlockReadModes : public ::testing::TestWithParam<bool> {};

TEST_P(BlockReadModes, StoredBlockIsItsContents) {
    const std::string contents = sampleContents();
    // Type id 0 marks contents stored as they are. Verification is on, so the checksum in the
    // trailer is tested as well.
    const BlockRead read = readBlock(withTrailer(contents, 0), contents.size(), true, GetParam());
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data, contents);
    // A file that hands back its own memory is used without a copy and not cached twice.
    EXPECT_EQ(read.heapAllocated, !GetParam());
    EXPECT_EQ(read.cachable, !GetParam());
}

TEST_P(BlockReadModes, RawDeflateBlockInflates) {
    const std::string contents = sampleContents();
    const std::string stored = deflateRaw(contents);
    const BlockRead read = readBlock(withTrailer(stored, 4), stored.size(), true, GetParam());
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data, contents);
    // Inflated contents need a buffer of their own even when the file owns its memory, so unlike a
    // stored block the result is on the heap and cachable in both modes.
    EXPECT_TRUE(read.heapAllocated);
    EXPECT_TRUE(read.cachable);
}

TEST_P(BlockReadModes, InflatingFarBeyondFourTimesReadsCompletely) {
    const std::string zeros(1 << 20, '\0');
    const std::string stored = deflateRaw(zeros, 9);
    // Guards the premise of the test: the output must be more than 32 times the stored size, so
    // the stream has to fit in under 32768 bytes for this 1 MiB of zeros.
    ASSERT_GT(zeros.size(), 4 * stored.size() * 8);
    const BlockRead read = readBlock(withTrailer(stored, 4), stored.size(), false, GetParam());
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data, zeros);
}

TEST_P(BlockReadModes, InputAfterTheDeflateEndIsIgnored) {
    const std::string contents = sampleContents();
    // The extra bytes count towards the handle's size, so the inflater is given them and must stop
    // at the end of the stream.
    const std::string stored = deflateRaw(contents) + "trailing garbage";
    const BlockRead read = readBlock(withTrailer(stored, 4), stored.size(), false, GetParam());
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data, contents);
}

// A block larger than a shard of LevelDB's block cache would stay in it long
// after its read: such blocks, stored or inflated, are read again instead.
TEST_P(BlockReadModes, BlocksPastHalfAMebibyteAreNotCached) {
    const std::string zeros(1 << 20, '\0');
    const BlockRead stored = readBlock(withTrailer(zeros, 0), zeros.size(), false, GetParam());
    ASSERT_TRUE(stored.status.ok()) << stored.status.ToString();
    EXPECT_FALSE(stored.cachable);
    const std::string deflated = deflateRaw(zeros, 9);
    // The stored form is tiny here; what keeps the block out of the cache is its inflated size.
    const BlockRead inflated = readBlock(withTrailer(deflated, 4), deflated.size(), false, GetParam());
    ASSERT_TRUE(inflated.status.ok()) << inflated.status.ToString();
    EXPECT_EQ(inflated.data, zeros);
    EXPECT_FALSE(inflated.cachable);
}

INSTANTIATE_TEST_SUITE_P(FileMemory, BlockReadModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "mapped" : "copied"; });

// One block that must be refused: the bytes before the trailer, the type id written into the
// trailer, and the error text expected after "Corruption: ".
struct FailingBlock {
    const char* name;
    std::string stored;
    std::uint8_t id;
    const char* message;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of dumping
// the raw bytes.
void PrintTo(const FailingBlock& c, std::ostream* os) { *os << c.name; }

class FailingBlocks : public ::testing::TestWithParam<FailingBlock> {};

TEST_P(FailingBlocks, FailWithCorruption) {
    const FailingBlock& c = GetParam();
    // Both reading modes must report the same error for the same block, with either kind of file.
    for (const bool keysOnly : {false, true}) {
        // A one-byte window streams even these small blocks.
        std::optional<KeysOnlyBlockReads> mode;
        // The mode is switched on by the object's existence, not by an argument to readBlock. The
        // optional creates it only when wanted and ends it with each pass of the outer loop.
        if (keysOnly) mode.emplace(1);
        for (const bool ownsMemory : {false, true}) {
            const BlockRead read = readBlock(withTrailer(c.stored, c.id), c.stored.size(), true, ownsMemory);
            EXPECT_TRUE(read.status.IsCorruption()) << read.status.ToString();
            EXPECT_EQ(read.status.ToString(), std::string("Corruption: ") + c.message) << keysOnly;
            // A failed read must not hand over a heap buffer, since a caller that sees an error
            // has no reason to free one.
            EXPECT_FALSE(read.heapAllocated);
        }
    }
}

std::string cutShort() {
    const std::string stored = deflateRaw(sampleContents());
    // Half a stream has a sound beginning but no end marker, so inflating it runs out of input.
    return stored.substr(0, stored.size() / 2);
}

std::string damagedStream() {
    std::string stored = deflateRaw(sampleContents());
    // In DEFLATE the lowest bit of the first byte is the final flag and the next two are the block
    // type, so setting all bits spoils the very first header.
    stored[0] = static_cast<char>(0xff);  // reserved block type 3
    return stored;
}

// The checksums match in these cases, so each refusal comes from the type id or the contents. Ids
// 1 and 2 are recognised but carry no valid data, 3, 5 and 255 are unknown, and with id 4 a cut, a
// damaged and an empty stream end in the same message.
INSTANTIATE_TEST_SUITE_P(
    Ids, FailingBlocks,
    ::testing::Values(FailingBlock{"snappy", "abc", 1, "corrupted snappy compressed block length"},
                      FailingBlock{"zstd", "abc", 2, "corrupted zstd compressed block length"},
                      FailingBlock{"id3", "abc", 3, "bad block type"},
                      FailingBlock{"id5", "abc", 5, "bad block type"},
                      FailingBlock{"id255", "abc", 255, "bad block type"},
                      FailingBlock{"deflateCutShort", cutShort(), 4, "corrupted zlib compressed block contents"},
                      FailingBlock{"deflateDamaged", damagedStream(), 4, "corrupted zlib compressed block contents"},
                      FailingBlock{"deflateEmpty", "", 4, "corrupted zlib compressed block contents"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockFormat, WrongChecksumReadsOnlyWithoutVerification) {
    const std::string contents = sampleContents();
    const std::string stored = deflateRaw(contents);
    std::string block = withTrailer(stored, 4);
    // The last byte belongs to the checksum at the end of the trailer, so the type id and the
    // contents stay intact. XOR with a value other than zero is sure to change it.
    block.back() = static_cast<char>(block.back() ^ 0x5a);

    const BlockRead unchecked = readBlock(block, stored.size(), false, false);
    ASSERT_TRUE(unchecked.status.ok()) << unchecked.status.ToString();
    EXPECT_EQ(unchecked.data, contents);

    const BlockRead checked = readBlock(block, stored.size(), true, false);
    EXPECT_EQ(checked.status.ToString(), "Corruption: block checksum mismatch");
}

TEST(BlockFormat, ShortFileIsTruncatedRead) {
    const std::string block = withTrailer("abcdef", 0);
    // The six content bytes are all there and only the trailer lacks its last byte. That still
    // fails, even with verification off.
    const BlockRead read = readBlock(block.substr(0, block.size() - 1), 6, false, false);
    EXPECT_EQ(read.status.ToString(), "Corruption: truncated block read");
}

TEST(BlockFormat, HugeHandleIsRefusedWithoutReservingItsSize) {
    const std::string block = withTrailer("abcdef", 0);
    // The file's own read error passes through unchanged; nothing is reserved first.
    for (const std::uint64_t size : {std::uint64_t{1} << 40, std::uint64_t{64} << 20}) {
        const BlockRead read = readBlock(block, size, false, false);
        EXPECT_EQ(read.status.ToString(), "IO error: read past end of file") << size;
    }
    // This size is 2^64 - 3, so adding the five bytes of the trailer would wrap round to 2. It
    // must be refused as truncated rather than read as a tiny block.
    EXPECT_EQ(readBlock(block, ~std::uint64_t{0} - 2, false, false).status.ToString(),
              "Corruption: truncated block read");
    // Here the offset is close to 2^64 and adding the size wraps. Only the failure is required,
    // not a certain message.
    const BlockRead offsetOverflow = readBlock(block, std::uint64_t{2} << 20, false, false, ~std::uint64_t{0} - 10);
    EXPECT_FALSE(offsetOverflow.status.ok());
}

TEST(BlockFormat, InflatingPastTheCapIsCorruption) {
    // One byte over the limit is the smallest output that must fail, and as zeros it deflates to a
    // small input, so the stored size gives no warning.
    const std::string zeros(Delvane::blockformat::kMaxInflatedBlockBytes + 1, '\0');
    const std::string stored = deflateRaw(zeros, 1);
    const BlockRead read = readBlock(withTrailer(stored, 4), stored.size(), false, true);
    EXPECT_EQ(read.status.ToString(), "Corruption: corrupted zlib compressed block contents");
    // From here to the end of the test reads run in keys-only mode, which has to keep to the same
    // limit although it streams the block.
    const KeysOnlyBlockReads keysOnly;
    const BlockRead streamed = readBlock(withTrailer(stored, 4), stored.size(), false, true);
    EXPECT_EQ(streamed.status.ToString(), "Corruption: corrupted zlib compressed block contents");
}

// A stored block is read whole before its records are judged: one past the
// cap is refused, one at the cap is read.
TEST(BlockFormat, StoredBlockPastTheCapIsCorruption) {
    constexpr std::size_t kCap = Delvane::blockformat::kMaxInflatedBlockBytes;
    std::string block = withTrailer(std::string(kCap + 1, 'x'), 0);
    EXPECT_EQ(readBlock(block, kCap + 1, false, true).status.ToString(),
              "Corruption: block larger than a table block may be");
    // The limit itself is allowed, so a comparison changed to refuse equality would fail here.
    block = withTrailer(std::string(kCap, 'x'), 0);
    const BlockRead read = readBlock(block, kCap, false, true);
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data.size(), kCap);
}

TEST(BlockFormat, HandleRoundTripsThroughVarints) {
    // The pairs cover varint lengths: 127 is the largest value in one byte, 128 the smallest in
    // two, 2^40 takes six, and the last offset needs the full ten.
    for (const auto& [offset, size] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {127, 128},
                                       {std::uint64_t{1} << 40, 16384}, {~std::uint64_t{0} - 1, 1}}) {
        leveldb::BlockHandle handle;
        handle.set_offset(offset);
        handle.set_size(size);
        std::string encoded;
        handle.EncodeTo(&encoded);
        EXPECT_LE(encoded.size(), static_cast<std::size_t>(leveldb::BlockHandle::kMaxEncodedLength));
        leveldb::Slice input(encoded);
        leveldb::BlockHandle decoded;
        ASSERT_TRUE(decoded.DecodeFrom(&input).ok());
        EXPECT_EQ(decoded.offset(), offset);
        EXPECT_EQ(decoded.size(), size);
        // Decoding moves the slice forward, so an empty rest shows that exactly the encoded bytes
        // were consumed.
        EXPECT_TRUE(input.empty());
    }
    // Both bytes have the continuation bit set and no final byte follows, so the first varint
    // never ends.
    std::string truncated = "\x80\x80";
    leveldb::Slice input(truncated);
    leveldb::BlockHandle handle;
    EXPECT_EQ(handle.DecodeFrom(&input).ToString(), "Corruption: bad block handle");
}

TEST(BlockFormat, FooterIsFortyEightBytesEndingInTheMagic) {
    leveldb::BlockHandle meta;
    meta.set_offset(1000);
    meta.set_size(8);
    leveldb::BlockHandle index;
    index.set_offset(1013);
    index.set_size(300);
    leveldb::Footer footer;
    footer.set_metaindex_handle(meta);
    footer.set_index_handle(index);
    std::string encoded;
    footer.EncodeTo(&encoded);
    // The handles take only seven bytes here, 2 + 1 for the first and 2 + 2 for the second. They
    // are padded to 40 so that the magic has a fixed place and a reader can find the footer from
    // the end of the file.
    ASSERT_EQ(encoded.size(), 48u);
    EXPECT_EQ(encoded.substr(40), std::string("\x57\xfb\x80\x8b\x24\x75\x47\xdb", 8));

    std::string file = "prefix" + encoded;
    // The footer starts six bytes into the buffer, so the decoder must work from the start of the
    // slice and cannot count on alignment.
    leveldb::Slice input(file.data() + 6, 48);
    leveldb::Footer decoded;
    ASSERT_TRUE(decoded.DecodeFrom(&input).ok());
    EXPECT_EQ(decoded.metaindex_handle().offset(), 1000u);
    EXPECT_EQ(decoded.index_handle().size(), 300u);
    EXPECT_TRUE(input.empty());

    // Changing one byte of the magic is enough for the file to be refused as a table, although
    // both handles are still readable.
    encoded[47] = 0;
    leveldb::Slice bad(encoded);
    EXPECT_EQ(decoded.DecodeFrom(&bad).ToString(), "Corruption: not an sstable (bad magic number)");
    // Twenty bytes cannot hold a footer. The test asks only that decoding fails and leaves the
    // message open.
    leveldb::Slice shortInput(encoded.data(), 20);
    EXPECT_FALSE(decoded.DecodeFrom(&shortInput).ok());
}

}  // namespace
