// Feeds arbitrary bytes as a Schem file to the world streaming: read for
// world placement (block data deferred; inputs of odd length read in a single
// pass, stopping at the block data), then streamed into a target that
// only counts what it receives, with a small budget and a spool limit so the
// fallback road stays bounded. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "blocks/runtime_registry.hpp"
#include "formats/schem/schem_structure.hpp"
#include "core/world_target.hpp"
#include "fuzz_input_file.hpp"

namespace fs = std::filesystem;

namespace {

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvel::fuzz::temporary_files_in_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static korvel::RuntimeRegistry registry;
    const fs::path file = korvel::fuzz::write_input_file("input.schem", data, size);
    const bool single_pass = size % 2 == 1;
    for (const korvel::StructureId id : {korvel::kSchemV1Id, korvel::kSchemV2Id}) {
        korvel::SchemStructure structure(registry, id);
        structure.set_open_mode(true, true, single_pass);
        if (!structure.read(file).ok) continue;
        CountingTarget target;
        korvel::WorldWriteOptions callbacks;
        callbacks.limits.soft_memory_budget = 64ull << 20;
        callbacks.limits.temporary_directory = korvel::fuzz::scratch_folder();
        callbacks.limits.temporary_file_limit_bytes = 4u << 20;
        (void)structure.write_to_world(target, {0, -4, 0}, callbacks);
    }
    return 0;
}
