#pragma once
// The open world behind a Delvane::World handle: the LevelDB database of a
// world folder, its kept level.dat payload, and the database operations on
// which the public world operations rest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value_types.hpp"
#include "world_storage/database_durability.hpp"
#include "world_storage/database_opening.hpp"
#include "world_storage/held_records.hpp"
#include "world_storage/marked_chunks.hpp"
#include "world_storage/outcome.hpp"
#include "world_storage/replaced_records.hpp"
#include "world_storage/subchunk_payload_write.hpp"
#include "world_storage/world_keys.hpp"

namespace leveldb {
class DB;
class Snapshot;
class WriteBatch;
struct Options;
}  // namespace leveldb

namespace Delvane::detail {

using Bytes = std::vector<std::uint8_t>;

// One stored payload of a chunk column with the subchunk Y of its key.
struct StoredSubChunk {
    Bytes payload;
    std::int32_t y = 0;
};

inline constexpr std::size_t kDefaultWriteBufferBytes = 16 * 1024 * 1024;

class NativeBedrockWorld {
public:
    explicit NativeBedrockWorld(std::filesystem::path worldFolder);
    ~NativeBedrockWorld();
    NativeBedrockWorld(const NativeBedrockWorld&) = delete;
    NativeBedrockWorld& operator=(const NativeBedrockWorld&) = delete;

    // Opens the world as what it is: a database and level.dat found are
    // opened as they are, and refused when damaged; only a world without a
    // database is created, with the default level.dat when it has none.
    // None when the world is refused or cannot be opened; `failure`, when
    // given, then receives the reason, the file system's or the database's text.
    static std::shared_ptr<NativeBedrockWorld> open(const std::filesystem::path& worldFolder,
                                                    std::string* failure = nullptr,
                                                    std::size_t writeBufferBytes = kDefaultWriteBufferBytes,
                                                    DatabaseDurability durability = DatabaseDurability::crashSafe);

    // The options every world database is opened with; a write buffer larger
    // than the default lets a bulk write reach the disk in fewer, larger
    // tables that LevelDB need not compact again.
    static leveldb::Options databaseOptions(std::size_t writeBufferBytes = kDefaultWriteBufferBytes);

    bool isOpen() const { return db != nullptr; }
    // Deletes the database handle, letting LevelDB finish its background work.
    // A write buffer larger than the default is first written out as a table,
    // so the next opener does not replay a large log in small pieces; so is
    // that of a disposable database, whose log holds nothing to replay.
    // Returns the database's text when a write, flush or sync on the way
    // failed, so nothing the world lost is reported as kept. When it failed,
    // or a write-back of kept records did, heldAfterClose then tells what
    // the closed world holds of the records.
    std::string closeDatabase();

    // Missing keys and failed reads both give empty bytes.
    Bytes get(std::span<const std::uint8_t> key) const;
    std::string put(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);
    std::string remove(std::span<const std::uint8_t> key);

    Outcome<std::optional<Bytes>> getSubChunk(std::int32_t dimension, std::int32_t chunkX, std::int32_t subChunkY,
                                              std::int32_t chunkZ) const;
    // One atomic write: each chunk's version and finalised-state records the
    // first time this handle meets a payload of it, then every payload put or
    // delete, then every block-entity record put or delete.
    std::string writeSubChunkBatch(std::int32_t dimension, std::span<const SubChunkPayloadWrite> entries,
                                   std::span<const BlockEntityRecordWrite> records = {});
    // Sorted by x, z, y; throws std::runtime_error on a database error.
    std::vector<korvel::SubChunkPos> listSubChunkKeys(std::int32_t dimension) const;
    // Non-empty payloads of one column between lowest and highest, clamped to the dimension.
    std::vector<StoredSubChunk> loadSubChunkRange(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                                                  std::int32_t lowestY, std::int32_t highestY) const;
    Bytes getChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ, std::string_view tag) const;
    // Calls `visit` with the chunk record, read once into memory of its own,
    // and not at all when there is none; what `visit` throws passes through.
    // The database's text on a failed read, else empty.
    using RecordVisitor = std::function<void(std::span<const std::uint8_t>)>;
    std::string visitChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ,
                                 std::string_view tag, const RecordVisitor& visit) const;
    // Empty bytes delete the record.
    std::string putChunkRecord(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ, std::string_view tag,
                               std::span<const std::uint8_t> value);

    // From now on, the database keeps what it holds now under a snapshot and
    // every write first lists the keys it writes (defined beside the restore).
    void keepReplacedRecords(std::unique_ptr<ReplacedRecords> records);
    // Writes back what the listed keys held under the snapshot, and stops keeping. The
    // error text, else empty; `restored` receives how many of the `kept`
    // records were written back. Nothing is written back into a database
    // that failed a write. After a failure the records stay kept, for close.
    std::string restoreReplacedRecords(std::uint64_t& restored, std::uint64_t& kept);

    // level.dat (defined beside its file format). A world keeps its own, and
    // its levelname.txt, untouched; one that cannot be read is refused, as is
    // a missing one unless the world is new, whose default (and levelname.txt
    // when missing) is left pending for writeLevelDat. The refusal's text, else empty.
    std::string loadLevelDat(bool newWorld);
    // Writes the kept payload when a write is pending or the file has gone
    // missing; the failure's text, else empty.
    std::string writeLevelDat();

    std::filesystem::path path;
    leveldb::DB* db = nullptr;
    Bytes levelDat;
    std::size_t writeBufferBytes = kDefaultWriteBufferBytes;
    DatabaseDurability durability = DatabaseDurability::crashSafe;
    bool levelDatPending = false;
    std::optional<HeldRecords> heldAfterClose;

private:
    // Writes the batch, first keeping what it replaces when records are kept;
    // the caller holds writeMutex_.
    std::string writeBatchLocked(leveldb::WriteBatch& batch);
    std::string listWrittenKeys(leveldb::WriteBatch& batch);
    std::string writeSingle(std::span<const std::uint8_t> key, const std::span<const std::uint8_t>* value);

    void releaseKeptSnapshot();
    leveldb::Status flushForClose();
    KeptValueMap keptValues();
    void keepForClose(std::unique_ptr<ReplacedRecords> records);

    // The database's file environment and info log, which outlive it.
    std::unique_ptr<OpeningEnv> env_;
    std::unique_ptr<DeferredInfoLog> infoLog_;
    // Writes come from more than one thread (a stream's writer thread, then
    // the calling thread): each write, the keys it lists as replaced and the
    // columns it marks are one step under writeMutex_, which guards the
    // members below.
    std::mutex writeMutex_;
    MarkedChunks markedChunks_;
    std::unique_ptr<ReplacedRecords> replaced_;
    const leveldb::Snapshot* keptSnapshot_ = nullptr;
    // The text of the first write the database failed; empty while none did.
    std::string failedWrite_;
    // The kept records could not be written back.
    bool restoreFailed_ = false;
};

}  // namespace Delvane::detail
