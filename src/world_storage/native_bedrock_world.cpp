#include "world_storage/native_bedrock_world.hpp"

#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "nbt/endian_str.hpp"
#include "platform/paths.hpp"
#include "world_storage/database_folder.hpp"
#include "world_storage/database_opening.hpp"
#include "world_storage/held_records.hpp"
#include "world_storage/le_nbt.hpp"
#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/table_file_env.hpp"

namespace Delvane::detail {

namespace {

constexpr const char* kDatabaseNotOpen = "database is not open";
constexpr std::size_t kOverworldSubChunkKeyLength = 10;
constexpr std::size_t kDimensionSubChunkKeyLength = 14;
constexpr std::size_t kOverworldChunkKeyLength = 9;
constexpr std::size_t kDimensionChunkKeyLength = 13;
constexpr int kBloomBitsPerKey = 10;

leveldb::Slice sliceOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes bytesOf(const std::string& value) { return Bytes(value.begin(), value.end()); }

leveldb::ReadOptions readOptions() {
    leveldb::ReadOptions options;
    options.verify_checksums = false;
    options.fill_cache = true;
    return options;
}

// For blocks read once each (a column's version record, a scan of every
// key): kept out of the block cache, which they would only churn.
leveldb::ReadOptions readOnceOptions() {
    leveldb::ReadOptions options = readOptions();
    options.fill_cache = false;
    return options;
}

// Missing keys and failed reads both give empty bytes.
Bytes valueOf(leveldb::DB& db, const leveldb::ReadOptions& options, std::span<const std::uint8_t> key) {
    std::string value;
    if (!db.Get(options, sliceOf(key), &value).ok()) return {};
    return bytesOf(value);
}

// The game's tables carry a bloom filter of 10 bits a key; with the same
// policy, a read skips every table whose filter rules its key out, and the
// tables written here carry the filter the game's do.
const leveldb::FilterPolicy* bloomFilterPolicy() {
    // Never destroyed: databases still open at exit use it.
    static const leveldb::FilterPolicy* const policy = leveldb::NewBloomFilterPolicy(kBloomBitsPerKey);
    return policy;
}

leveldb::WriteOptions writeOptions() {
    leveldb::WriteOptions options;
    options.sync = false;
    return options;
}

std::int32_t int32At(const char* bytes) {
    return endian::load<std::int32_t>(bytes, endian::little);
}

// The position a key names when it is a subchunk key of the dimension.
std::optional<korvel::SubChunkPos> subChunkPosOfKey(const leveldb::Slice& key, std::int32_t dimension) {
    const char* bytes = key.data();
    std::size_t tagOffset = 8;
    if (dimension == kOverworld) {
        if (key.size() != kOverworldSubChunkKeyLength) return std::nullopt;
    } else {
        if (key.size() != kDimensionSubChunkKeyLength || int32At(bytes + 8) != dimension) return std::nullopt;
        tagOffset = 12;
    }
    if (bytes[tagOffset] != kSubChunkTag) return std::nullopt;
    return korvel::SubChunkPos{int32At(bytes), static_cast<std::int8_t>(bytes[tagOffset + 1]), int32At(bytes + 4)};
}

// The finalised state, and the version record unless the chunk already
// records a newer one: a version the game wrote is never lowered.
void addChunkMarkers(leveldb::WriteBatch& batch, std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                     const Bytes& storedVersion) {
    if (storedVersion.size() != 1 || storedVersion[0] < kChunkVersion) {
        const std::uint8_t version[1] = {kChunkVersion};
        batch.Put(sliceOf(makeChunkKey(dimension, chunkX, chunkZ, kChunkVersionTag)), sliceOf(version));
    }
    Bytes finalized;
    writeU32LE(finalized, static_cast<std::uint32_t>(kFinalizedStateDone));
    batch.Put(sliceOf(makeChunkKey(dimension, chunkX, chunkZ, kFinalizedStateTag)), sliceOf(finalized));
}

// A chunk's version or finalised-state record, of any dimension: written
// other than by a batch, it makes every column's records be read again.
bool isChunkMarkerKey(std::span<const std::uint8_t> key) {
    if (key.size() != kOverworldChunkKeyLength && key.size() != kDimensionChunkKeyLength) return false;
    const char tag = static_cast<char>(key.back());
    return tag == kChunkVersionTag[0] || tag == kFinalizedStateTag[0];
}

// The keys a batch puts or deletes, in its order, with what it leaves there.
class BatchKeys final : public leveldb::WriteBatch::Handler {
public:
    void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
        keys.emplace_back(key.ToString(), fingerprintOf(std::string_view(value.data(), value.size())));
    }
    void Delete(const leveldb::Slice& key) override { keys.emplace_back(key.ToString(), ValueFingerprint{}); }
    std::vector<std::pair<std::string, ValueFingerprint>> keys;
};

// Written back in batches of about this many bytes: each is applied whole,
// and none holds much memory.
constexpr std::size_t kRestoreBatchBytes = 4 * 1024 * 1024;

}  // namespace

NativeBedrockWorld::NativeBedrockWorld(std::filesystem::path worldFolder) : path(std::move(worldFolder)) {}

NativeBedrockWorld::~NativeBedrockWorld() { closeDatabase(); }

leveldb::Options NativeBedrockWorld::databaseOptions(std::size_t writeBufferBytes) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.write_buffer_size = std::max(writeBufferBytes, kDefaultWriteBufferBytes);
    options.block_size = 16 * 1024;
    options.max_file_size = 8 * 1024 * 1024;
    // Bedrock readers do not take Snappy blocks; ours are stored as they are.
    options.compression = leveldb::kNoCompression;
    options.env = tableReadingEnv();
    options.filter_policy = bloomFilterPolicy();
    return options;
}

std::shared_ptr<NativeBedrockWorld> NativeBedrockWorld::open(const std::filesystem::path& worldFolder,
                                                             std::string* failure, std::size_t writeBufferBytes,
                                                             DatabaseDurability durability) {
    auto world = std::make_shared<NativeBedrockWorld>(worldFolder);
    const std::filesystem::path dbFolder = worldFolder / "db";
    const auto refuse = [failure](std::string reason) -> std::shared_ptr<NativeBedrockWorld> {
        if (failure != nullptr) *failure = std::move(reason);
        return nullptr;
    };
    // Both are judged before anything is created or written.
    const Outcome<DatabaseFolderContent> content = inspectDatabaseFolder(dbFolder);
    if (!content.ok) return refuse(content.error);
    const bool newWorld = content.value == DatabaseFolderContent::none;
    if (std::string refused = world->loadLevelDat(newWorld); !refused.empty()) return refuse(std::move(refused));
    std::error_code error;
    std::filesystem::create_directories(dbFolder, error);
    if (error) return refuse(error.message());

    leveldb::Options options = databaseOptions(writeBufferBytes);
    // Never a new database over an existing one, nor an existing one opened as new.
    options.create_if_missing = newWorld;
    options.error_if_exists = newWorld;
    world->env_ = std::make_unique<OpeningEnv>(databaseEnv(durability));
    world->infoLog_ = std::make_unique<DeferredInfoLog>();
    options.env = world->env_.get();
    options.info_log = world->infoLog_.get();
    const std::string dbText = korvel::platform::narrow_path_text(dbFolder);
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, dbText, &db);
    if (!status.ok() || db == nullptr) {
        delete db;
        world->env_->removeCreated();
        return refuse(status.ToString());
    }
    world->env_->accept();
    world->infoLog_->attach(startInfoLog(*world->env_, dbText));
    world->db = db;
    world->writeBufferBytes = writeBufferBytes;
    world->durability = durability;
    // A new world's level.dat; a failure here is tried again, and reported, at close.
    if (world->levelDatPending) world->writeLevelDat();
    return world;
}

std::string NativeBedrockWorld::closeDatabase() {
    if (db == nullptr) return {};
    // The kept snapshot stays until the close is known to have failed or
    // not: it holds the values the records had before the placement.
    const leveldb::Status status = flushForClose();
    std::optional<KeptValueMap> kept;
    {
        const std::lock_guard lock(writeMutex_);
        if (replaced_ && (!status.ok() || restoreFailed_)) kept = keptValues();
        releaseKeptSnapshot();
        replaced_.reset();
        restoreFailed_ = false;
        markedChunks_.clear();
    }
    delete db;
    db = nullptr;
    if (kept) {
        heldAfterClose = judgeHeldRecords(korvel::platform::narrow_path_text(path / "db"), *kept,
                                          databaseOptions(writeBufferBytes));
    }
    return status.ok() ? std::string() : status.ToString();
}

// What the database is to answer for: a failed flush or sync of what it was given.
leveldb::Status NativeBedrockWorld::flushForClose() {
    leveldb::Status status;
    // Nothing was written, and its failed compaction would answer every write.
    if (durability == DatabaseDurability::readOnly) return status;
    const bool bufferHasNoLog = durability == DatabaseDurability::disposable;
    if (writeBufferBytes > kDefaultWriteBufferBytes || bufferHasNoLog) {
        // Compacting a range past every key writes the buffer out as a table
        // and rewrites no stored table.
        const std::string pastEveryKey(32, '\xff');
        const leveldb::Slice bound(pastEveryKey);
        db->CompactRange(&bound, &bound);
        // CompactRange keeps a failed flush to itself; a write without a
        // batch asks the database for it and writes nothing to its log.
        status = db->Write(writeOptions(), nullptr);
    } else {
        // The buffer lives in the log: a synced empty batch puts it on disk
        // and answers any write the database failed before.
        leveldb::WriteOptions synced = writeOptions();
        synced.sync = true;
        leveldb::WriteBatch nothing;
        status = db->Write(synced, &nothing);
    }
    return status;
}

// Each listed key once, with what the placement wrote there last and what it
// held under the kept snapshot; the caller holds writeMutex_.
KeptValueMap NativeBedrockWorld::keptValues() {
    KeptValueMap kept;
    leveldb::ReadOptions before = readOnceOptions();
    before.snapshot = keptSnapshot_;
    std::string value;
    // A list that cannot be read to its end is judged as far as it was read.
    static_cast<void>(replaced_->visitNewestFirst([&](std::string_view key, ValueFingerprint written) -> std::string {
        auto [entry, added] = kept.try_emplace(std::string(key), KeptValues{written, std::nullopt});
        if (!added || keptSnapshot_ == nullptr) return {};
        const leveldb::Status read = db->Get(before, leveldb::Slice(key.data(), key.size()), &value);
        if (read.ok()) {
            entry->second.former = fingerprintOf(std::string_view(value));
        } else if (read.IsNotFound()) {
            entry->second.former = ValueFingerprint{};
        }
        return {};
    }));
    return kept;
}

Bytes NativeBedrockWorld::get(std::span<const std::uint8_t> key) const {
    if (db == nullptr) return {};
    return valueOf(*db, readOptions(), key);
}

std::string NativeBedrockWorld::put(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    return writeSingle(key, &value);
}

std::string NativeBedrockWorld::remove(std::span<const std::uint8_t> key) { return writeSingle(key, nullptr); }

// A put of the value, or a delete without one.
std::string NativeBedrockWorld::writeSingle(std::span<const std::uint8_t> key,
                                            const std::span<const std::uint8_t>* value) {
    if (db == nullptr) return kDatabaseNotOpen;
    leveldb::WriteBatch batch;
    if (value != nullptr) {
        batch.Put(sliceOf(key), sliceOf(*value));
    } else {
        batch.Delete(sliceOf(key));
    }
    const std::lock_guard lock(writeMutex_);
    if (isChunkMarkerKey(key)) markedChunks_.clear();
    return writeBatchLocked(batch);
}

Outcome<std::optional<Bytes>> NativeBedrockWorld::getSubChunk(std::int32_t dimension, std::int32_t chunkX,
                                                              std::int32_t subChunkY, std::int32_t chunkZ) const {
    if (db == nullptr) return std::string(kDatabaseNotOpen);
    std::string value;
    const leveldb::Status status =
        db->Get(readOptions(), sliceOf(makeSubChunkKey(dimension, chunkX, subChunkY, chunkZ)), &value);
    if (status.IsNotFound()) return std::optional<Bytes>();
    if (!status.ok()) return status.ToString();
    return std::optional<Bytes>(bytesOf(value));
}

std::string NativeBedrockWorld::writeSubChunkBatch(std::int32_t dimension,
                                                   std::span<const SubChunkPayloadWrite> entries,
                                                   std::span<const BlockEntityRecordWrite> records) {
    if (db == nullptr) return kDatabaseNotOpen;
    const std::lock_guard lock(writeMutex_);
    leveldb::WriteBatch batch;
    std::set<std::pair<std::int32_t, std::int32_t>> batchChunks;
    std::vector<korvel::ChunkPos> newlyMarked;
    for (const SubChunkPayloadWrite& entry : entries) {
        if (!entry.payload || !batchChunks.emplace(entry.x, entry.z).second) continue;
        const korvel::ChunkPos column{entry.x, entry.z};
        if (markedChunks_.contains(dimension, column)) continue;
        addChunkMarkers(batch, dimension, entry.x, entry.z,
                        valueOf(*db, readOnceOptions(), makeChunkKey(dimension, entry.x, entry.z, kChunkVersionTag)));
        newlyMarked.push_back(column);
    }
    for (const SubChunkPayloadWrite& entry : entries) {
        const KeyBytes key = makeSubChunkKey(dimension, entry.x, entry.y, entry.z);
        if (entry.payload) {
            batch.Put(sliceOf(key), sliceOf(*entry.payload));
        } else {
            batch.Delete(sliceOf(key));
        }
    }
    for (const BlockEntityRecordWrite& written : records) {
        const KeyBytes key = makeChunkKey(dimension, written.x, written.z, kBlockEntityTag);
        if (written.record.empty()) {
            batch.Delete(sliceOf(key));
        } else {
            batch.Put(sliceOf(key), sliceOf(written.record));
        }
    }
    if (std::string error = writeBatchLocked(batch); !error.empty()) return error;
    for (const korvel::ChunkPos& column : newlyMarked) markedChunks_.remember(dimension, column);
    return {};
}

std::vector<korvel::SubChunkPos> NativeBedrockWorld::listSubChunkKeys(std::int32_t dimension) const {
    std::vector<korvel::SubChunkPos> positions;
    if (db == nullptr) return positions;
    // Only keys are wanted: the blocks the walk reads hold no large record.
    const blockformat::KeysOnlyBlockReads keysOnly;
    const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator(readOnceOptions()));
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
        if (const auto position = subChunkPosOfKey(cursor->key(), dimension)) positions.push_back(*position);
    }
    if (!cursor->status().ok()) throw std::runtime_error(cursor->status().ToString());
    std::sort(positions.begin(), positions.end(), [](const korvel::SubChunkPos& a, const korvel::SubChunkPos& b) {
        return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y);
    });
    return positions;
}

std::vector<StoredSubChunk> NativeBedrockWorld::loadSubChunkRange(std::int32_t dimension, std::int32_t chunkX,
                                                                  std::int32_t chunkZ, std::int32_t lowestY,
                                                                  std::int32_t highestY) const {
    std::vector<StoredSubChunk> stored;
    if (db == nullptr) return stored;
    const std::int32_t top = std::min(dimensionTopY(dimension) / 16, highestY);
    const std::int32_t bottom = std::max(lowestY, lowestSubChunkY(dimension));
    for (std::int32_t y = bottom; y <= top; ++y) {
        Bytes payload = get(makeSubChunkKey(dimension, chunkX, y, chunkZ));
        if (!payload.empty()) stored.push_back({std::move(payload), y});
    }
    return stored;
}

Bytes NativeBedrockWorld::getChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                                         std::string_view tag) const {
    return get(makeChunkKey(dimension, chunkX, chunkZ, tag));
}

std::string NativeBedrockWorld::visitChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                                                 std::string_view tag, const RecordVisitor& visit) const {
    if (db == nullptr) return kDatabaseNotOpen;
    const KeyBytes key = makeChunkKey(dimension, chunkX, chunkZ, tag);
    // A read holds one table block at a time while it copies the value out; a
    // cursor would hold a block of every table it is positioned in, each as
    // large as the record that table holds there.
    std::string value;
    const leveldb::Status read = db->Get(readOnceOptions(), sliceOf(key), &value);
    if (read.IsNotFound()) return {};
    if (!read.ok()) return read.ToString();
    visit(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    return {};
}

std::string NativeBedrockWorld::putChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                                               std::string_view tag, std::span<const std::uint8_t> value) {
    const KeyBytes key = makeChunkKey(dimension, chunkX, chunkZ, tag);
    return value.empty() ? remove(key) : put(key, value);
}

std::string NativeBedrockWorld::writeBatchLocked(leveldb::WriteBatch& batch) {
    if (replaced_) {
        if (std::string error = listWrittenKeys(batch); !error.empty()) return error;
    }
    const leveldb::Status status = db->Write(writeOptions(), &batch);
    if (status.ok()) return {};
    // Only a database that keeps records is written back after a failure.
    if (replaced_) failedWrite_ = status.ToString();
    return status.ToString();
}

// Lists the keys the batch writes; their former values stay readable under the kept snapshot.
std::string NativeBedrockWorld::listWrittenKeys(leveldb::WriteBatch& batch) {
    BatchKeys listed;
    if (const leveldb::Status status = batch.Iterate(&listed); !status.ok()) return status.ToString();
    for (const auto& [key, written] : listed.keys) {
        const auto keyBytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        if (std::string error = replaced_->keep(keyBytes, written); !error.empty()) return error;
    }
    return {};
}

void NativeBedrockWorld::keepReplacedRecords(std::unique_ptr<ReplacedRecords> records) {
    const std::lock_guard lock(writeMutex_);
    releaseKeptSnapshot();
    replaced_ = std::move(records);
    if (replaced_ && db != nullptr) keptSnapshot_ = db->GetSnapshot();
}

void NativeBedrockWorld::releaseKeptSnapshot() {
    if (keptSnapshot_ != nullptr && db != nullptr) db->ReleaseSnapshot(keptSnapshot_);
    keptSnapshot_ = nullptr;
}

std::string NativeBedrockWorld::restoreReplacedRecords(std::uint64_t& restored, std::uint64_t& kept) {
    const std::lock_guard lock(writeMutex_);
    std::unique_ptr<ReplacedRecords> records = std::move(replaced_);
    restored = 0;
    kept = records ? records->count() : 0;
    if (!records || db == nullptr || keptSnapshot_ == nullptr) return records ? kDatabaseNotOpen : std::string();
    // Writing more into a database whose write failed (a full disk) only
    // adds files that the failure leaves half written.
    if (!failedWrite_.empty()) {
        keepForClose(std::move(records));
        return "database refused an earlier write: " + failedWrite_;
    }
    markedChunks_.clear();
    leveldb::ReadOptions before = readOnceOptions();
    before.snapshot = keptSnapshot_;
    std::string former;
    leveldb::WriteBatch batch;
    std::uint64_t inBatch = 0;
    const auto apply = [&]() -> std::string {
        leveldb::WriteOptions synced = writeOptions();
        synced.sync = true;
        const leveldb::Status status = db->Write(synced, &batch);
        if (!status.ok()) return status.ToString();
        restored += inBatch;
        inBatch = 0;
        batch.Clear();
        return {};
    };
    std::string error = records->visitNewestFirst(
        [&](std::string_view key, ValueFingerprint) -> std::string {
            const leveldb::Slice keySlice(key.data(), key.size());
            const leveldb::Status read = db->Get(before, keySlice, &former);
            if (read.ok()) {
                batch.Put(keySlice, former);
            } else if (read.IsNotFound()) {
                batch.Delete(keySlice);
            } else {
                return read.ToString();
            }
            ++inBatch;
            return batch.ApproximateSize() < kRestoreBatchBytes ? std::string() : apply();
        });
    if (error.empty() && inBatch > 0) error = apply();
    if (!error.empty()) {
        keepForClose(std::move(records));
        return error;
    }
    releaseKeptSnapshot();
    return error;
}

// A write-back that failed leaves the list and the snapshot to close, which
// tells what the world holds; the caller holds writeMutex_.
void NativeBedrockWorld::keepForClose(std::unique_ptr<ReplacedRecords> records) {
    replaced_ = std::move(records);
    restoreFailed_ = true;
}

}  // namespace Delvane::detail
