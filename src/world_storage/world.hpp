#pragma once
// The public world handle of the world library: opens a Bedrock world folder,
// reads and writes subchunk payloads, palettes and block entities of the
// overworld (dimension 0, subchunk Y -4 to 19), and closes the world again,
// writing level.dat before it releases the database. Handles are moved, never
// copied: destroying an open handle closes its world.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value_types.hpp"
#include "world_storage/block_state_nbt.hpp"
#include "world_storage/database_durability.hpp"
#include "world_storage/outcome.hpp"
#include "world_storage/subchunk.hpp"
#include "world_storage/subchunk_payload_write.hpp"

namespace Delvane {

namespace detail {
class NativeBedrockWorld;
}

// One subchunk of a column in palette form.
struct SubChunkPalette {
    std::int32_t y = 0;
    std::vector<BlockState> palette;
    // 4096 palette indices in library order x*256 + y*16 + z.
    std::vector<std::uint16_t> indices;
};

// What writing back the records a placement replaced came to: of `kept`
// listed keys, the newest `restored` were written back; `error` is empty when
// all were.
struct RestoredRecords {
    std::uint64_t kept = 0;
    std::uint64_t restored = 0;
    std::string error;
};

// What a world holds of the records a placement wrote, once its database
// closed after a failed close or a failed write-back: of `written` keys
// whose value the placement changed, `placed` hold what it wrote there last
// and `former` what they held before it; any others hold neither. When the database could not be
// read to tell, `error` says why and the counts mean nothing.
struct HeldRecords {
    std::uint64_t written = 0;
    std::uint64_t placed = 0;
    std::uint64_t former = 0;
    std::string error;
};

class World {
public:
    struct Impl {
        std::shared_ptr<detail::NativeBedrockWorld> native;
    };

    // A handle that is not open.
    World() noexcept = default;
    ~World();
    World(World&& other) noexcept = default;
    // Closes the world this handle held, as destroying it would.
    World& operator=(World&& other) noexcept;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Creates db/, level.dat and levelname.txt in a folder without a
    // database; refuses a damaged database or level.dat rather than replace it.
    // A bulk writer may ask for a database write buffer above the default 16 MiB.
    static Outcome<World> open(const std::filesystem::path& worldFolder, std::size_t writeBufferBytes = 0,
                               DatabaseDurability durability = DatabaseDurability::crashSafe);
    bool isOpen() const;
    // Writes level.dat, then releases the database, also when the write failed.
    // When records were kept and their write-back failed, or the database's
    // close fails, `held` (when given) receives what the closed world holds
    // of them; it is left alone otherwise.
    Outcome<void> close(std::optional<HeldRecords>* held = nullptr);

    Outcome<std::optional<std::vector<std::uint8_t>>> loadSubChunkPayload(const korvel::SubChunkPos& position) const;
    // Decoded subchunks between lowestY and highestY, ascending; a payload
    // that fails to decode fails the call, naming its chunk, Y and version.
    Outcome<std::vector<SubChunk>> loadSubChunks(const korvel::ChunkPos& chunk, std::int32_t lowestY,
                                                 std::int32_t highestY) const;
    // Fails like loadSubChunks.
    Outcome<std::vector<SubChunkPalette>> loadSubChunkPalettes(const korvel::ChunkPos& chunk, std::int32_t lowestY,
                                                               std::int32_t highestY) const;
    // Every stored overworld subchunk, sorted by x, z, y.
    Outcome<std::vector<korvel::SubChunkPos>> listSubChunks() const;
    // All entries or none: every entry is checked before one atomic write,
    // which also stores the chunks' block-entity records, so that no chunk
    // holds its new blocks without its entities.
    Outcome<void> saveSubChunkPayloadsBatch(std::span<const SubChunkPayloadWrite> entries,
                                            std::span<const BlockEntityRecordWrite> records = {});
    // The chunk's block-entity record; empty when it has none.
    Outcome<std::vector<std::uint8_t>> loadNbt(const korvel::ChunkPos& chunk) const;
    // Calls `visit` with the chunk's block-entity record where the database
    // holds it, without a copy; not when it has none. What `visit` throws
    // passes through.
    Outcome<void> visitNbt(const korvel::ChunkPos& chunk,
                           const std::function<void(std::span<const std::uint8_t>)>& visit) const;
    // Empty bytes delete the record.
    Outcome<void> saveNbt(const korvel::ChunkPos& chunk, std::span<const std::uint8_t> bytes);

    // From now on the database keeps what it holds now (under a snapshot) and
    // every write first lists the keys it writes: in a private file made in
    // `folder` on first need (in memory when the folder is empty), within
    // `limitBytes` (0: no limit), which `limitName` names when a write is
    // refused for it.
    Outcome<void> keepReplacedRecords(const std::filesystem::path& folder, std::uint64_t limitBytes,
                                      std::string limitName);
    // Writes the kept records back, so the world holds what it held when the
    // keeping began, and stops keeping. A failed write-back keeps them, so
    // that close can tell what the world holds.
    RestoredRecords restoreReplacedRecords();

private:
    explicit World(std::shared_ptr<detail::NativeBedrockWorld> native);
    detail::NativeBedrockWorld* native() const;
    void closeQuietly() noexcept;

    std::shared_ptr<Impl> impl_;
};

}  // namespace Delvane
