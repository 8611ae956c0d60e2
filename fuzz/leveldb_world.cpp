// Untrusted bytes as the one table of a world database, read as a placement
// reads one: the world is opened, its subchunk keys listed, records read, a
// batch written (which reads the chunks' version records first) and the world
// closed. The manifest keeps describing a table of a fixed size, so the bytes
// are laid at its end (shorter inputs zero-padded in front, longer ones
// keeping their last bytes); the seed is that table as the database wrote it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world_storage/database_durability.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/subchunk_payload_write.hpp"

namespace {

namespace fs = std::filesystem;
using Delvane::detail::NativeBedrockWorld;

constexpr int kTemplateChunks = 64;
constexpr std::size_t kTemplateWriteBuffer = 64u << 20;

struct TemplateWorld {
    fs::path root;
    fs::path world;
    fs::path tableName;
    std::uintmax_t tableBytes = 0;
};

std::vector<std::uint8_t> recordValue(int chunk) { return std::vector<std::uint8_t>(40 + chunk % 7, 'v'); }

// A world whose records the close writes out as one table.
TemplateWorld makeTemplate() {
    TemplateWorld made;
    made.root = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_world_");
    made.world = made.root / "template";
    std::string failure;
    auto world = NativeBedrockWorld::open(made.world, &failure, kTemplateWriteBuffer);
    if (!world) std::abort();
    for (int chunk = 0; chunk < kTemplateChunks; ++chunk) {
        const auto value = recordValue(chunk);
        world->putChunkRecord(0, chunk, -chunk, ",", value);
        world->putChunkRecord(0, chunk, -chunk, "1", value);
    }
    if (!world->closeDatabase().empty()) std::abort();
    for (const auto& entry : fs::directory_iterator(made.world / "db")) {
        if (entry.path().extension() != ".ldb") continue;
        made.tableName = entry.path().filename();
        made.tableBytes = entry.file_size();
    }
    if (made.tableName.empty()) std::abort();
    return made;
}

const TemplateWorld& templateWorld() {
    static const TemplateWorld made = [] {
        TemplateWorld world = makeTemplate();
        std::atexit([] { korvel::platform::remove_quietly(templateWorld().root); });
        return world;
    }();
    return made;
}

void placeInto(const fs::path& folder) {
    std::string failure;
    // Disposable, as a placement into an unpacked archive opens its copy: no file is synced.
    auto world = NativeBedrockWorld::open(folder, &failure, Delvane::detail::kDefaultWriteBufferBytes,
                                          Delvane::DatabaseDurability::disposable);
    if (!world) return;
    try {
        (void)world->listSubChunkKeys(0);
    } catch (const std::exception&) {
        // A refused table fails the listing; the placement goes on to its writes.
    }
    (void)world->getSubChunk(0, 1, 0, -1);
    (void)world->getChunkRecord(0, 2, -2, "1");
    std::vector<Delvane::SubChunkPayloadWrite> batch(2);
    batch[0] = {1, 0, -1, 0, std::vector<std::uint8_t>{8, 0}};
    batch[1] = {kTemplateChunks, 1, -kTemplateChunks, 0, std::vector<std::uint8_t>{8, 0}};
    (void)world->writeSubChunkBatch(0, batch);
    (void)world->closeDatabase();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TemplateWorld& made = templateWorld();
    const fs::path work = made.root / "work";
    korvel::platform::remove_quietly(work);
    fs::copy(made.world, work, fs::copy_options::recursive);
    std::string table(static_cast<std::size_t>(made.tableBytes), '\0');
    const std::size_t kept = std::min(size, table.size());
    table.replace(table.size() - kept, kept, reinterpret_cast<const char*>(data + size - kept), kept);
    std::ofstream(work / "db" / made.tableName, std::ios::binary | std::ios::trunc).write(table.data(),
                                                                                          static_cast<std::streamsize>(table.size()));
    placeInto(work);
    return 0;
}
