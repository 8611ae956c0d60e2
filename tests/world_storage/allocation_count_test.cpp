// Counts heap allocations of this thread around codec calls: after warm-up
// an encode allocates only its result, whatever the palette size. Listing a
// world's keys allocates nothing near the size of its records, and a damaged
// table block is refused allocating nothing near its size.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "fake_registry.hpp"
#include "support/test_support.hpp"
#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;
thread_local std::size_t largestAllocation = 0;

void* countedAllocation(std::size_t size) noexcept {
    if (countingAllocations) {
        ++allocationCount;
        largestAllocation = std::max(largestAllocation, size);
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of new and delete, so that arrays and the no-throw forms (which
// LevelDB's block reads use) are counted and freed alike.
void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using korvel::testkit::FakeRegistry;

template <typename F>
long allocationsDuring(F&& f) {
    allocationCount = 0;
    countingAllocations = true;
    f();
    countingAllocations = false;
    return allocationCount;
}

Delvane::SubChunk subChunkWithStates(FakeRegistry& registry, int distinct) {
    Delvane::BlockLayer layer(4096);
    for (int i = 0; i < 4096; ++i) layer[i] = registry.idOfName("minecraft:s" + std::to_string((i * 7) % distinct));
    Delvane::SubChunk subChunk;
    EXPECT_TRUE(subChunk.setBlocks(layer, 0).ok);
    EXPECT_TRUE(subChunk.setBlocks(layer, 1).ok);
    return subChunk;
}

TEST(CodecAllocations, EncodeAllocatesOnlyItsResultAfterWarmUp) {
    FakeRegistry registry;
    for (int distinct : {1, 16, 256, 4096}) {
        const Delvane::SubChunk subChunk = subChunkWithStates(registry, distinct);
        ASSERT_TRUE(Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4).ok);
        const int calls = 20;
        const long allocations = allocationsDuring([&] {
            for (int i = 0; i < calls; ++i) {
                auto encoded = Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4);
                ASSERT_TRUE(encoded.ok);
            }
        });
        EXPECT_EQ(allocations, calls) << distinct << " states";
    }
}

TEST(CodecAllocations, DecodeAllocationsDoNotGrowWithThePalette) {
    FakeRegistry registry;
    std::optional<long> first;
    for (int distinct : {1, 16, 256, 4096}) {
        auto payload = Delvane::encodeSubChunkPayload(subChunkWithStates(registry, distinct),
                                                      Delvane::SubChunkEncoding::disk, 4);
        ASSERT_TRUE(payload.ok);
        ASSERT_TRUE(Delvane::decodeSubChunkPayload(payload.value, Delvane::SubChunkEncoding::disk,
                                                   korvel::kLowestBlockY, korvel::kHighestBlockY).ok);
        const long allocations = allocationsDuring([&] {
            auto decoded = Delvane::decodeSubChunkPayload(payload.value, Delvane::SubChunkEncoding::disk,
                                                          korvel::kLowestBlockY, korvel::kHighestBlockY);
            ASSERT_TRUE(decoded.ok);
        });
        if (!first) first = allocations;
        EXPECT_EQ(allocations, *first) << distinct << " states";
        EXPECT_LE(allocations, 8) << distinct << " states";
    }
}

// A listing walks every key of the database; the block holding a record is
// as large as the record, and the listing must not hold it.
TEST(ListingAllocations, NoneNearTheSizeOfARecord) {
    korvel::testkit::TempDir folder;
    const auto world = Delvane::detail::NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(world);
    constexpr std::size_t kRecordBytes = std::size_t{4} << 20;
    constexpr std::int32_t kColumns = 3;
    for (std::int32_t x = 0; x < kColumns; ++x) {
        const std::vector<std::uint8_t> payload = {9, 0};
        ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{Delvane::SubChunkPayloadWrite{x, 0, 0, 0, payload}}), "");
        ASSERT_EQ(world->putChunkRecord(0, x, 0, "1", std::vector<std::uint8_t>(kRecordBytes, 7)), "");
    }
    world->db->CompactRange(nullptr, nullptr);
    largestAllocation = 0;
    std::size_t listed = 0;
    allocationsDuring([&] { listed = world->listSubChunkKeys(0).size(); });
    EXPECT_EQ(listed, static_cast<std::size_t>(kColumns));
    EXPECT_LT(largestAllocation, kRecordBytes / 8);
}

// The bytes of a table file, read from memory.
class StringFile : public leveldb::RandomAccessFile {
public:
    explicit StringFile(std::string bytes) : bytes_(std::move(bytes)) {}
    leveldb::Status Read(std::uint64_t offset, std::size_t n, leveldb::Slice* result, char* scratch) const override {
        const std::size_t from = std::min<std::size_t>(offset, bytes_.size());
        const std::size_t length = std::min(n, bytes_.size() - from);
        std::memcpy(scratch, bytes_.data() + from, length);
        *result = leveldb::Slice(scratch, length);
        return leveldb::Status::OK();
    }

private:
    std::string bytes_;
};

void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void appendFixed32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A block of one entry sharing nothing, with one restart point.
std::string oneEntryBlock(const std::string& key, const std::string& value) {
    std::string block;
    appendVarint(block, 0);
    appendVarint(block, key.size());
    appendVarint(block, value.size());
    block += key + value;
    appendFixed32(block, 0);
    appendFixed32(block, 1);
    return block;
}

// The block as a table stores it: raw DEFLATE, the compression id and the masked CRC-32C.
std::string deflatedTableBlock(const std::string& contents) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string stored(deflateBound(&stream, contents.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data()));
    stream.avail_in = static_cast<uInt>(contents.size());
    stream.next_out = reinterpret_cast<Bytef*>(stored.data());
    stream.avail_out = static_cast<uInt>(stored.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    stored.resize(stream.total_out);
    deflateEnd(&stream);
    stored.push_back(static_cast<char>(Delvane::blockformat::kRawDeflateBlock));
    appendFixed32(stored, Delvane::blockformat::maskCrc(leveldb::crc32c::Extend(0, stored.data(), stored.size())));
    return stored;
}

// A lookup or a compaction reads a block whole. A block whose one key is
// longer than any world's is refused before it is inflated, allocating
// nothing near its size; one as large holding a large value reads whole.
TEST(BlockReadAllocations, DamagedBlockIsRefusedBeforeItIsInflatedWhole) {
    constexpr std::size_t kBlockBytes = std::size_t{8} << 20;
    const std::string internalKeyTag(Delvane::blockformat::kInternalKeyTagBytes, '\1');
    struct Case {
        const char* name;
        std::string contents;
        const char* refusal;
    };
    const Case cases[] = {
        {"huge key", oneEntryBlock(std::string(kBlockBytes, 'k') + internalKeyTag, "v"),
         "Corruption: table block key is longer than a key may be"},
        {"huge value", oneEntryBlock("chunk-00" + internalKeyTag, std::string(kBlockBytes, 'v')), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = deflatedTableBlock(c.contents);
        StringFile file(stored);
        leveldb::BlockHandle handle;
        handle.set_offset(0);
        handle.set_size(stored.size() - leveldb::kBlockTrailerSize);
        leveldb::ReadOptions options;
        options.verify_checksums = true;
        leveldb::BlockContents read{};
        leveldb::Status status;
        largestAllocation = 0;
        allocationsDuring([&] { status = leveldb::ReadBlock(&file, options, handle, &read); });
        if (c.refusal != nullptr) {
            EXPECT_EQ(status.ToString(), c.refusal);
            EXPECT_LT(largestAllocation, kBlockBytes / 4);
            continue;
        }
        ASSERT_TRUE(status.ok()) << status.ToString();
        EXPECT_TRUE(read.data.ToString() == c.contents);
        if (read.heap_allocated) delete[] read.data.data();
    }
}

}  // namespace
