/*
 * Builds LevelDB tables byte by byte, so that tests can choose block ids, padding, filters and
 * damage that a normal writer would not produce, and reads tables back both by hand and through
 * LevelDB. Entries are grouped into data blocks, whose handles go into an index block; the
 * metaindex, the index and a footer naming both follow. The scanner takes the opposite path, from
 * the footer to the blocks. A set of tables can also be written as a database folder with its
 * manifest. The hand-written readers throw on malformed input, while the LevelDB paths report a
 * status.
 */
#include "support/table_file.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>

#include "support/gzip_member.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace worlddb_test {

namespace {

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02. Zero still takes one byte.
void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Moves position past the number, so consecutive calls read consecutive fields. It throws when the
// bytes run out or ten bytes pass without a final one.
std::uint64_t takeVarint(const std::string& bytes, std::size_t& position) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && position < bytes.size(); shift += 7) {
        const auto byte = static_cast<std::uint8_t>(bytes[position++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("bad varint");
}

void appendFixed32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint32_t fixed32At(const std::string& bytes, std::size_t offset) {
    if (offset + 4 > bytes.size()) throw std::runtime_error("fixed32 out of range");
    std::uint32_t value = 0;
    // The cast to an unsigned byte comes first because a negative char would be sign-extended and
    // overwrite the higher bytes.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

// The size counts the stored bytes only; the five trailer bytes behind them are not included.
std::string encodeHandle(std::uint64_t offset, std::uint64_t size) {
    std::string out;
    appendVarint(out, offset);
    appendVarint(out, size);
    return out;
}

std::string storedAs(const std::string& contents, std::uint8_t id) {
    // With any other id the contents stay as they are, so a block can carry an id that does not
    // describe its bytes.
    return id == Delvane::blockformat::kRawDeflateBlock ? deflateRaw(contents) : contents;
}

// Appends a block with its trailer and gives its handle. The damage, when
// given, changes the stored bytes (and maybe their length) after the checksum.
std::string appendBlock(std::string& table, const std::string& contents, std::uint8_t id,
                        const std::function<std::string(std::string)>& damage = {}) {
    const std::string stored = storedAs(contents, id);
    std::string block = withTrailer(stored, id);
    std::string damaged = damage ? damage(stored) : stored;
    // Only the stored part is replaced, so the id and the checksum of the undamaged bytes follow
    // directly, whatever the new length. The handle counts that new length, which lets a reader
    // still find the trailer.
    block.replace(0, stored.size(), damaged);
    const std::string handle = encodeHandle(table.size(), damaged.size());
    table += block;
    return handle;
}

// The values of a block's entries, which may share key prefixes.
std::vector<std::string> blockValues(const std::string& block) {
    if (block.size() < 4) throw std::runtime_error("block too short");
    const std::uint32_t restarts = fixed32At(block, block.size() - 4);
    // Checked before the subtraction below, which would otherwise wrap. A 30-byte block with 2
    // restarts has its entries in the first 30 - 4 - 8 = 18 bytes.
    if (restarts > (block.size() - 4) / 4) throw std::runtime_error("bad restart count");
    const std::size_t end = block.size() - 4 - 4 * static_cast<std::size_t>(restarts);
    std::vector<std::string> values;
    std::size_t position = 0;
    while (position < end) {
        // The shared length is read only to step over it: keys are not rebuilt, and just the
        // unshared key bytes are present in the block.
        takeVarint(block, position);  // shared
        const std::uint64_t unshared = takeVarint(block, position);
        const std::uint64_t valueLength = takeVarint(block, position);
        if (unshared + valueLength > end - position) throw std::runtime_error("entry out of range");
        position += unshared;
        values.push_back(block.substr(position, valueLength));
        position += valueLength;
    }
    return values;
}

TableBlock blockAt(const std::string& table, std::uint64_t offset, std::uint64_t size) {
    // The 5 is the trailer: one id byte and four checksum bytes. Testing the offset first keeps
    // the subtraction from wrapping.
    if (offset > table.size() || size + 5 > table.size() - offset) throw std::runtime_error("block out of range");
    return {offset, size, static_cast<std::uint8_t>(table[offset + size])};
}

// Gives the plain contents for the two ids handled here, stored as is or raw deflate. The checksum
// is not compared.
std::string contentsOf(const std::string& table, const TableBlock& block) {
    const std::string stored = table.substr(block.offset, block.size);
    if (block.id == 0) return stored;
    if (block.id == 4) return inflateRaw(stored);
    throw std::runtime_error("unexpected block id");
}

void appendFixed64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void appendLengthPrefixed(std::string& out, const std::string& bytes) {
    appendVarint(out, bytes.size());
    out += bytes;
}

// The metaindex key of LevelDB's bloom filter, the filter world databases read.
const std::string kBloomFilterName = "filter.leveldb.BuiltinBloomFilter2";

// A manifest record (a version edit) naming the tables, as one log record.
std::string manifestOf(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& tables) {
    // Version edit tags.
    constexpr int kComparator = 1, kLogNumber = 2, kNextFileNumber = 3, kLastSequence = 4, kNewFile = 7;
    // LevelDB takes this as its newest sequence on opening, so entries with a higher one would be
    // hidden from reads.
    constexpr std::uint64_t kLastWrittenSequence = 1000;
    std::string edit;
    appendVarint(edit, kComparator);
    appendLengthPrefixed(edit, "leveldb.BytewiseComparator");
    appendVarint(edit, kLogNumber);
    appendVarint(edit, 0);
    appendVarint(edit, kNextFileNumber);
    // The next number must lie beyond every file in use: tables 5 and 6 give 7, and with no tables
    // 3 follows manifest 2. This relies on the last table having the highest number.
    appendVarint(edit, tables.empty() ? 3 : tables.back().first + 1);
    appendVarint(edit, kLastSequence);
    appendVarint(edit, kLastWrittenSequence);
    for (const auto& [number, bytes] : tables) {
        appendVarint(edit, kNewFile);
        // Level 0, where LevelDB lets tables overlap; the equal key ranges below would not be
        // allowed on a deeper level.
        appendVarint(edit, 0);
        appendVarint(edit, number);
        appendVarint(edit, bytes);
        // The bounds are not the table's real ones but run from the empty key to sixteen 0xff
        // bytes, so a lookup within them considers every table.
        appendLengthPrefixed(edit, internalKey(""));
        appendLengthPrefixed(edit, internalKey(std::string(16, '\xff')));
    }
    // One whole record: its checksum covers its type and payload.
    const char fullRecord = 1;
    const std::uint32_t crc =
        leveldb::crc32c::Extend(leveldb::crc32c::Extend(0, &fullRecord, 1), edit.data(), edit.size());
    std::string record;
    appendFixed32(record, Delvane::blockformat::maskCrc(crc));
    // The payload length has two bytes, low byte first, so the edit must stay small enough for a
    // single record.
    record.push_back(static_cast<char>(edit.size() & 0xff));
    record.push_back(static_cast<char>(edit.size() >> 8));
    record.push_back(fullRecord);
    return record + edit;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writing to a stream that failed to open leaves it failed, so this catches a bad path too.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Builds a filter block that answers "not present" for keys in data blocks starting within the
// first 2 KiB, whether or not they are there. LevelDB treats later blocks as possible matches,
// since the block holds just one filter. The size must be at least 1, for the probe count.
std::string rulingOutFilter(std::size_t bytes) {
    // Bloom filter bytes whose last byte is the probe count; no bit set.
    constexpr char kProbes = 6;
    // A filter for every 2 KiB of data.
    constexpr char kBaseLog = 11;
    std::string block(bytes - 1, '\0');
    block.push_back(kProbes);
    // The offset array has one entry, 0. The next word gives where that array starts, which is
    // also where the filter ends.
    appendFixed32(block, 0);
    appendFixed32(block, static_cast<std::uint32_t>(bytes));
    block.push_back(kBaseLog);
    return block;
}

// Appends the eight-byte tail LevelDB puts on user keys, low byte first: the type in the lowest
// byte and the sequence above it. Sequence 1 gives 0x101, stored as 01 01 and six zero bytes. The
// sequence must fit in 56 bits.
std::string internalKey(const std::string& userKey, std::uint64_t sequence) {
    constexpr std::uint64_t kValueType = 1;
    std::string key = userKey;
    appendFixed64(key, (sequence << 8) | kValueType);
    return key;
}

// Tables are numbered upwards from 5 in the order given, so the first becomes 000005.ldb. Their
// keys should have the form internalKey gives, as a LevelDB database expects that tail.
void writeDatabase(const std::filesystem::path& folder, const std::vector<std::string>& tables) {
    constexpr std::uint64_t kFirstTableNumber = 5;
    std::filesystem::create_directories(folder);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> named;
    for (const std::string& table : tables) {
        const std::uint64_t number = kFirstTableNumber + named.size();
        char name[16];
        std::snprintf(name, sizeof name, "%06llu.ldb", static_cast<unsigned long long>(number));
        writeFile(folder / name, table);
        named.emplace_back(number, table.size());
    }
    writeFile(folder / "MANIFEST-000002", manifestOf(named));
    // CURRENT names the manifest to open, and LevelDB rejects it without the final newline.
    writeFile(folder / "CURRENT", "MANIFEST-000002\n");
}

std::string deflateRaw(const std::string& data, int level) {
    z_stream stream{};
    // Negative window bits mean raw deflate, with no zlib header or checksum; inflateRaw has to
    // use the same -15.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // With deflateBound bytes of room, one deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    // Ends the stream before the result is tested, so that the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (code != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    return out;
}

std::string inflateRaw(const std::string& data) {
    auto out = korvel::testkit::inflate_stream(data, -15);
    if (!out) throw std::runtime_error("inflate");
    return *out;
}

// Stores each key whole and makes each entry a restart point, so no key depends on the one before.
// The map's byte order is the order LevelDB's default comparator needs. One entry "a" = "xy" takes
// 3 length bytes, 3 data bytes, one restart and the count, 14 bytes in all.
std::string makeBlockContents(const std::map<std::string, std::string>& entries) {
    std::string block;
    std::vector<std::uint32_t> restarts;
    for (const auto& [key, value] : entries) {
        restarts.push_back(static_cast<std::uint32_t>(block.size()));
        appendVarint(block, 0);
        appendVarint(block, key.size());
        appendVarint(block, value.size());
        block += key;
        block += value;
    }
    // An empty block still carries one restart at 0, as LevelDB's own builder writes it.
    if (restarts.empty()) restarts.push_back(0);
    for (const std::uint32_t restart : restarts) appendFixed32(block, restart);
    appendFixed32(block, static_cast<std::uint32_t>(restarts.size()));
    return block;
}

std::string withTrailer(const std::string& contents, std::uint8_t id) {
    std::string block = contents;
    block.push_back(static_cast<char>(id));
    // The id is already appended here because the checksum covers it along with the contents.
    const std::uint32_t crc = leveldb::crc32c::Extend(0, block.data(), block.size());
    appendFixed32(block, Delvane::blockformat::maskCrc(crc));
    return block;
}

std::string forgeTable(const std::map<std::string, std::string>& entries, const ForgedTableOptions& options) {
    std::string table;
    std::map<std::string, std::string> index;
    std::map<std::string, std::string> pending;
    bool first = true;
    auto flush = [&] {
        if (pending.empty()) return;
        const auto damage = first ? options.damageFirstDataBlock : nullptr;
        // The block's last key becomes its index key: no key in the block is above it, and the
        // next block's keys all are.
        index[pending.rbegin()->first] = appendBlock(table, makeBlockContents(pending), options.dataBlockId, damage);
        first = false;
        pending.clear();
    };
    for (const auto& entry : entries) {
        pending.insert(entry);
        // Five entries at two per block give blocks of 2, 2 and 1, the last one written by the
        // flush after the loop. A limit of 0 acts like 1.
        if (pending.size() >= options.entriesPerBlock) flush();
    }
    flush();
    std::map<std::string, std::string> metaindexEntries;
    if (options.filter) {
        const std::string padding(options.metaindexValuePadding, '\0');
        // The padding follows the handle inside the metaindex value, where a handle reader stops
        // before it. The extra names below reuse this value, so they all point at the one filter
        // block.
        const std::string filter = appendBlock(table, *options.filter, options.filterBlockId) + padding;
        metaindexEntries[kBloomFilterName] = filter;
        for (std::size_t i = 0; i < options.extraFilterNames; ++i) {
            metaindexEntries["filter.other" + std::to_string(i)] = filter;
        }
    }
    for (auto& [key, handle] : index) handle += std::string(options.indexValuePadding, '\0');
    // Written even without a filter, since the footer must name a metaindex.
    const std::string metaindex = appendBlock(table, makeBlockContents(metaindexEntries), 0);
    const std::string indexHandle = appendBlock(table, makeBlockContents(index), options.indexBlockId);
    std::string footer = metaindex + indexHandle;
    // Two handles take at most 40 bytes, four varints of up to ten each. The zero fill gives the
    // magic number a fixed place and the footer its 48 bytes.
    footer.resize(40, '\0');
    appendFixed32(footer, static_cast<std::uint32_t>(leveldb::kTableMagicNumber & 0xffffffffu));
    appendFixed32(footer, static_cast<std::uint32_t>(leveldb::kTableMagicNumber >> 32));
    return table + footer;
}

// Lists the metaindex first, the index second, then the data blocks in key order and last the
// blocks the metaindex names. A filter block listed under several names appears once for each.
std::vector<TableBlock> scanTableBlocks(const std::string& table) {
    if (table.size() < 48) throw std::runtime_error("table too short");
    const std::string footer = table.substr(table.size() - 48);
    std::size_t position = 0;
    const std::uint64_t metaOffset = takeVarint(footer, position);
    const std::uint64_t metaSize = takeVarint(footer, position);
    const std::uint64_t indexOffset = takeVarint(footer, position);
    const std::uint64_t indexSize = takeVarint(footer, position);

    std::vector<TableBlock> blocks{blockAt(table, metaOffset, metaSize), blockAt(table, indexOffset, indexSize)};
    for (const std::string& handle : blockValues(contentsOf(table, blocks[1]))) {
        std::size_t at = 0;
        const std::uint64_t offset = takeVarint(handle, at);
        const std::uint64_t size = takeVarint(handle, at);
        blocks.push_back(blockAt(table, offset, size));
    }
    for (const std::string& handle : blockValues(contentsOf(table, blocks[0]))) {
        std::size_t at = 0;
        const std::uint64_t offset = takeVarint(handle, at);
        const std::uint64_t size = takeVarint(handle, at);
        blocks.push_back(blockAt(table, offset, size));
    }
    return blocks;
}

leveldb::Status MemoryFile::Read(std::uint64_t offset, std::size_t n, leveldb::Slice* result, char* scratch) const {
    if (offset > bytes_.size()) {
        *result = leveldb::Slice();
        return leveldb::Status::IOError("read past end of file");
    }
    // A read reaching past the end is cut short, and one starting exactly at the end gives an
    // empty slice.
    const std::size_t available = std::min<std::size_t>(n, bytes_.size() - offset);
    // Here the slice points into the file's own bytes and scratch stays unused. LevelDB's block
    // reader notices this and treats such a block as neither heap allocated nor cachable.
    if (ownsMemory_) {
        *result = leveldb::Slice(bytes_.data() + offset, available);
    } else {
        std::memcpy(scratch, bytes_.data() + offset, available);
        *result = leveldb::Slice(scratch, available);
    }
    return leveldb::Status::OK();
}

BlockRead readBlockAt(leveldb::RandomAccessFile& file, std::uint64_t offset, std::uint64_t size, bool verifyChecksums,
                      bool fillCache) {
    leveldb::ReadOptions options;
    options.verify_checksums = verifyChecksums;
    options.fill_cache = fillCache;
    leveldb::BlockHandle handle;
    handle.set_offset(offset);
    handle.set_size(size);
    leveldb::BlockContents contents{};
    BlockRead read;
    read.status = leveldb::ReadBlock(&file, options, handle, &contents);
    // Copied out before the block is freed below, as the slice may point into that memory.
    read.data = contents.data.ToString();
    read.cachable = contents.cachable;
    read.heapAllocated = contents.heap_allocated;
    Delvane::blockformat::freeReadBlock(contents);
    return read;
}

// Reads the whole table through LevelDB, with keys as stored. A table that does not open gives its
// status and no entries.
TableReadResult readTable(const std::string& table, bool verifyChecksums, bool fileOwnsMemory) {
    TableReadResult result;
    MemoryFile file(table, fileOwnsMemory);
    leveldb::Options options;
    leveldb::Table* opened = nullptr;
    result.status = leveldb::Table::Open(options, &file, table.size(), &opened);
    if (!result.status.ok()) return result;
    const std::unique_ptr<leveldb::Table> owned(opened);
    leveldb::ReadOptions readOptions;
    readOptions.verify_checksums = verifyChecksums;
    readOptions.fill_cache = false;
    // Declared after the table so that it is destroyed first; an iterator must not outlive its
    // table, nor the table its file.
    const std::unique_ptr<leveldb::Iterator> cursor(owned->NewIterator(readOptions));
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
        result.entries[cursor->key().ToString()] = cursor->value().ToString();
    }
    // The loop ends the same way at the last entry and on an error, so only the cursor's status
    // tells them apart. Entries already gathered are kept.
    result.status = cursor->status();
    return result;
}

}  // namespace worlddb_test
