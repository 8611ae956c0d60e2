// Feeds arbitrary bytes as a Schem file to the world streaming: read for
// world placement (block data deferred), then streamed into a target that
// only counts what it receives, with a small budget and a spool limit so the
// fallback road stays bounded. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "blocks/runtime_registry.hpp"
#include "formats/schem/schem_structure.hpp"
#include "platform/process.hpp"
#include "core/world_target.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / korvel::platform::unique_name("korvel_fuzz_schem_world_");
        fs::create_directories(path);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(work_folder(), ec);
        });
        return path;
    }();
    return folder;
}

class CountingTarget : public korvel::WorldTarget {
public:
    korvel::Result<void> save_chunk(korvel::ChunkPos, const korvel::ChunkData&) override { return korvel::make_ok(); }
    korvel::Result<void> save_chunks(std::span<const korvel::ChunkWrite> chunks) override {
        saved += chunks.size();
        return korvel::make_ok();
    }
    korvel::Result<void> save_block_entities(korvel::ChunkPos, std::span<const korvel::BlockEntity>) override {
        return korvel::make_ok();
    }
    std::size_t saved = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static korvel::RuntimeRegistry registry;
    const fs::path file = work_folder() / "input.schem";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const korvel::StructureId id : {korvel::kSchemV1Id, korvel::kSchemV2Id}) {
        korvel::SchemStructure structure(registry, id);
        structure.set_open_mode(true, true);
        if (!structure.read(file).ok) continue;
        CountingTarget target;
        korvel::ConversionCallbacks callbacks;
        callbacks.soft_memory_budget = 64ull << 20;
        callbacks.temporary_directory = work_folder();
        callbacks.temporary_file_limit_bytes = 4u << 20;
        (void)structure.write_to_world(target, {0, -4, 0}, callbacks);
    }
    return 0;
}
