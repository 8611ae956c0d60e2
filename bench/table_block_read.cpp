// Whole reads of a raw DEFLATE table block holding one record (a lookup's or
// a compaction's read), for records below and above the size past which the
// block's entries are walked as it inflates, beside zlib inflating the same
// stored bytes alone as the baseline of the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "nbt/io/ozlibstream.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace {

class StringFile : public leveldb::RandomAccessFile {
public:
    explicit StringFile(std::string bytes) : bytes_(std::move(bytes)) {}
    leveldb::Status Read(std::uint64_t offset, std::size_t n, leveldb::Slice* result, char* scratch) const override {
        const std::size_t length = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(scratch, bytes_.data() + offset, length);
        *result = leveldb::Slice(scratch, length);
        return leveldb::Status::OK();
    }

private:
    std::string bytes_;
};

void appendFixed32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One entry of a chunk key and a record of bytes that compress about as a
// chunk's block entities do, then one restart point.
std::string recordBlock(std::size_t recordBytes) {
    std::mt19937 random(11);
    std::string record(recordBytes, '\0');
    for (char& byte : record) byte = static_cast<char>("abcdefgh"[random() % 8]);
    const std::string key = std::string("chunk-01") + std::string(8, '\1');
    std::string block;
    block.push_back(0);
    block.push_back(static_cast<char>(key.size()));
    for (std::size_t length = recordBytes; ; length >>= 7) {
        block.push_back(static_cast<char>((length & 0x7f) | (length >= 0x80 ? 0x80 : 0)));
        if (length < 0x80) break;
    }
    block += key + record;
    appendFixed32(block, 0);
    appendFixed32(block, 1);
    return block;
}

std::string deflated(const std::string& contents) {
    std::ostringstream out;
    // Window bits of raw DEFLATE, as the game stores table blocks.
    constexpr int kRawDeflate = -15;
    zlib::deflate_streambuf raw(out, 32768, Z_DEFAULT_COMPRESSION, kRawDeflate);
    std::ostream(&raw).write(contents.data(), static_cast<std::streamsize>(contents.size()));
    raw.close();
    return std::move(out).str();
}

// The stored block with its compression id and masked CRC-32C.
std::string tableBlock(const std::string& stored) {
    std::string bytes = stored;
    bytes.push_back(static_cast<char>(Delvane::blockformat::kRawDeflateBlock));
    appendFixed32(bytes, Delvane::blockformat::maskCrc(leveldb::crc32c::Extend(0, bytes.data(), bytes.size())));
    return bytes;
}

void BM_InflateAlone(benchmark::State& state) {
    const auto recordBytes = static_cast<std::size_t>(state.range(0));
    const std::string contents = recordBlock(recordBytes);
    const std::string stored = deflated(contents);
    std::string out(contents.size(), '\0');
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
        stream.avail_in = static_cast<uInt>(stored.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * contents.size()));
}

void BM_ReadBlockWhole(benchmark::State& state) {
    const auto recordBytes = static_cast<std::size_t>(state.range(0));
    const std::string contents = recordBlock(recordBytes);
    const std::string stored = tableBlock(deflated(contents));
    StringFile file(stored);
    leveldb::BlockHandle handle;
    handle.set_offset(0);
    handle.set_size(stored.size() - leveldb::kBlockTrailerSize);
    leveldb::ReadOptions options;
    options.verify_checksums = true;
    for (auto _ : state) {
        leveldb::BlockContents read{};
        if (!leveldb::ReadBlock(&file, options, handle, &read).ok() || read.data.size() != contents.size()) {
            std::abort();
        }
        Delvane::blockformat::freeReadBlock(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * contents.size()));
}

// Below and above the 1 MiB past which a block's entries are walked as it inflates.
constexpr std::int64_t kSmallRecord = std::int64_t{512} << 10;
constexpr std::int64_t kLargeRecord = std::int64_t{16} << 20;

BENCHMARK(BM_InflateAlone)->Arg(kSmallRecord)->Arg(kLargeRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlockWhole)->Arg(kSmallRecord)->Arg(kLargeRecord)->Unit(benchmark::kMillisecond);

}  // namespace
