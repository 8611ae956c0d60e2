/*
 * Gives a world handle its behaviour by checking that it is open and passing the work to the
 * NativeBedrockWorld behind it, with the dimension fixed to the overworld. Stored subchunks come
 * back as raw payloads, decoded blocks or palettes, while writes hand their data to the database
 * object and turn its error text into a failed Outcome. An open world ends through close, which
 * reports errors, or through the destructor and move assignment, which drop them; both ways write
 * level.dat before closing the database.
 */
#include "world_storage/world.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/value_types.hpp"
#include "platform/paths.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/payload_batch_check.hpp"
#include "world_storage/stored_subchunk_failure.hpp"
#include "world_storage/subchunk_codec.hpp"
#include "world_storage/world_keys.hpp"

namespace Delvane {

namespace {

std::string notOpen(const char* operation) { return std::string(operation) + ": world is not open"; }

// Turns a decoder exception into a failed Outcome holding its text, so that loadSubChunkPalettes
// can add the chunk and Y of the payload. Running out of memory passes through, since it says
// nothing about the payload.
Outcome<detail::SubChunkPaletteForm> paletteFormOf(std::span<const std::uint8_t> payload) {
    try {
        return detail::decodeSubChunkPalette(payload);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
}

}  // namespace

World::World(std::shared_ptr<detail::NativeBedrockWorld> native)
    : impl_(std::make_shared<Impl>(Impl{std::move(native)})) {}

World::~World() { closeQuietly(); }

// Without the self check, moving a handle onto itself would close its world and drop it. The
// moved-from handle ends with a null impl_ and so counts as not open.
World& World::operator=(World&& other) noexcept {
    if (this != &other) {
        closeQuietly();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// Null in two cases: impl_ itself is null in a default or moved-from handle, and impl_->native is
// null after close(). Testing this one pointer covers both.
detail::NativeBedrockWorld* World::native() const { return impl_ ? impl_->native.get() : nullptr; }

bool World::isOpen() const { return native() != nullptr; }

// Shared by the destructor and move assignment; on a handle that is not open it just drops impl_.
// The error text that writeLevelDat returns is ignored, as there is no caller to give it to.
void World::closeQuietly() noexcept {
    if (detail::NativeBedrockWorld* world = native()) {
        try {
            world->writeLevelDat();
        } catch (...) {
            // A destructor reports nothing; the database is released regardless.
        }
        world->closeDatabase();
        impl_->native.reset();
    }
    impl_.reset();
}

Outcome<World> World::open(const std::filesystem::path& worldFolder, std::size_t writeBufferBytes,
                           DatabaseDurability durability) {
    std::string failure;
    std::shared_ptr<detail::NativeBedrockWorld> native =
        detail::NativeBedrockWorld::open(worldFolder, &failure, writeBufferBytes, durability);
    if (!native) return "World::open failed: " + korvel::platform::utf8_path_text(worldFolder) + ": " + failure;
    return World(std::move(native));
}

Outcome<void> World::close(std::optional<HeldRecords>* held) {
    detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::close");
    // Both steps run whatever the first one returns, so a level.dat that could not be written does
    // not keep the database open. An empty text means success.
    std::string error = world->writeLevelDat();
    const std::string database = world->closeDatabase();
    // Must come before native.reset(), because the held records are a member of the object
    // released there.
    if (held != nullptr && world->heldAfterClose) *held = std::move(world->heldAfterClose);
    impl_->native.reset();
    // Two failures are joined, so "a" and "b" are reported as "World::close: a; b". The handle is
    // closed in either case, and a second close() reports that the world is not open.
    if (!database.empty()) error += (error.empty() ? "" : "; ") + database;
    if (!error.empty()) return "World::close: " + error;
    return Outcome<void>::success();
}

Outcome<std::optional<std::vector<std::uint8_t>>> World::loadSubChunkPayload(
    const korvel::SubChunkPos& position) const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::loadSubChunkPayload");
    // A subchunk key keeps just the low byte of Y, so in makeSubChunkKey 256 would give the same
    // key as 0. A Y outside the range is refused before the database is asked.
    if (position.y < korvel::kLowestSubChunkY || position.y > korvel::kHighestSubChunkY) {
        return std::string("World::loadSubChunkPayload: subchunk Y is out of dimension range");
    }
    auto stored = world->getSubChunk(detail::kOverworld, position.x, position.y, position.z);
    if (!stored.ok) return "World::loadSubChunkPayload: " + stored.error;
    return std::move(stored.value);
}

Outcome<std::vector<SubChunk>> World::loadSubChunks(const korvel::ChunkPos& chunk, std::int32_t lowestY,
                                                    std::int32_t highestY) const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::loadSubChunks");
    std::vector<SubChunk> subChunks;
    // An inverted range is an empty result, not an error, and the database is not asked.
    if (highestY < lowestY) return subChunks;
    for (const detail::StoredSubChunk& stored :
         world->loadSubChunkRange(detail::kOverworld, chunk.x, chunk.z, lowestY, highestY)) {
        Outcome<SubChunk> decoded =
            decodeSubChunkPayload(stored.payload, SubChunkEncoding::disk, korvel::kLowestBlockY, korvel::kHighestBlockY);
        // Leaving one out would lose its blocks without a word.
        if (!decoded.ok) {
            return undecodableSubChunkText(korvel::SubChunkPos{chunk.x, stored.y, chunk.z}, stored.payload,
                                           decoded.error);
        }
        // The Y comes from the stored record and replaces whatever the decoder left in the
        // subchunk.
        decoded.value.y = stored.y;
        subChunks.push_back(std::move(decoded.value));
    }
    return subChunks;
}

// Unlike loadSubChunks, this also turns exceptions thrown while reading into a failed Outcome. The
// bad_alloc handler has to stand before the one for std::exception, its base class, or running out
// of memory would be reported as a text error.
Outcome<std::vector<SubChunkPalette>> World::loadSubChunkPalettes(const korvel::ChunkPos& chunk,
                                                                  std::int32_t lowestY,
                                                                  std::int32_t highestY) const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return std::string("world is not open");
    try {
        std::vector<SubChunkPalette> palettes;
        for (const detail::StoredSubChunk& stored :
             world->loadSubChunkRange(detail::kOverworld, chunk.x, chunk.z, lowestY, highestY)) {
            Outcome<detail::SubChunkPaletteForm> form = paletteFormOf(stored.payload);
            if (!form.ok) {
                return undecodableSubChunkText(korvel::SubChunkPos{chunk.x, stored.y, chunk.z}, stored.payload,
                                               form.error);
            }
            palettes.push_back({stored.y, std::move(form.value.palette), std::move(form.value.indices)});
        }
        return palettes;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return std::string("failed to load subchunk palettes");
    }
}

Outcome<std::vector<korvel::SubChunkPos>> World::listSubChunks() const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return std::string("world is not open");
    try {
        return world->listSubChunkKeys(detail::kOverworld);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return std::string("failed to enumerate subchunks");
    }
}

Outcome<void> World::saveSubChunkPayloadsBatch(std::span<const SubChunkPayloadWrite> entries,
                                               std::span<const BlockEntityRecordWrite> records) {
    const char* const kPrefix = "World::saveSubChunkPayloadsBatch: ";
    detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::saveSubChunkPayloadsBatch");
    // Nothing to write counts as success; records without entries still go on to the write.
    if (entries.empty() && records.empty()) return Outcome<void>::success();
    // The loop finishes before the write starts, so one bad entry leaves the database untouched.
    // The block-entity records are not checked here.
    for (const SubChunkPayloadWrite& entry : entries) {
        const std::string problem = detail::checkPayloadWrite(entry);
        if (!problem.empty()) return kPrefix + problem;
    }
    const std::string error = world->writeSubChunkBatch(detail::kOverworld, entries, records);
    if (!error.empty()) return kPrefix + error;
    return Outcome<void>::success();
}

Outcome<std::vector<std::uint8_t>> World::loadNbt(const korvel::ChunkPos& chunk) const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::loadNbt");
    return world->getChunkRecord(detail::kOverworld, chunk.x, chunk.z, detail::kBlockEntityTag);
}

Outcome<void> World::visitNbt(const korvel::ChunkPos& chunk,
                              const std::function<void(std::span<const std::uint8_t>)>& visit) const {
    const detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::visitNbt");
    const std::string error = world->visitChunkRecord(detail::kOverworld, chunk.x, chunk.z, detail::kBlockEntityTag, visit);
    if (!error.empty()) return "World::visitNbt: " + error;
    return Outcome<void>::success();
}

Outcome<void> World::saveNbt(const korvel::ChunkPos& chunk, std::span<const std::uint8_t> bytes) {
    detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::saveNbt");
    const std::string error =
        world->putChunkRecord(detail::kOverworld, chunk.x, chunk.z, detail::kBlockEntityTag, bytes);
    if (!error.empty()) return "World::saveNbt: " + error;
    return Outcome<void>::success();
}

Outcome<void> World::keepReplacedRecords(const std::filesystem::path& folder, std::uint64_t limitBytes,
                                         std::string limitName) {
    detail::NativeBedrockWorld* world = native();
    if (world == nullptr) return notOpen("World::keepReplacedRecords");
    world->keepReplacedRecords(std::make_unique<detail::ReplacedRecords>(folder, limitBytes, std::move(limitName)));
    return Outcome<void>::success();
}

RestoredRecords World::restoreReplacedRecords() {
    RestoredRecords report;
    detail::NativeBedrockWorld* world = native();
    if (world == nullptr) {
        report.error = notOpen("World::restoreReplacedRecords");
        return report;
    }
    // The counts are filled through reference parameters; on a handle that is not open they stay 0
    // and just the error is set.
    report.error = world->restoreReplacedRecords(report.restored, report.kept);
    return report;
}

}  // namespace Delvane
