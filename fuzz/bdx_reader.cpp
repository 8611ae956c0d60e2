// Feeds BDX files to the reader in its modes. An input whose first byte is
// odd is a decoded command stream that the harness compresses itself, so
// the fuzzer reaches the command layer; any other input is the file as it
// is. Failures are expected; crashes, hangs and runaway allocations are not.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "blocks/state_text.hpp"
#include "formats/bdx/bdx_structure.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::PaletteInstall palette;
        palette.entries = {{0, {"minecraft:air", {}, 0}},
                           {1, {"minecraft:stone", {}, 0}},
                           {2, {"minecraft:chest", {}, 0}},
                           {3, {"minecraft:command_block", {}, 0}},
                           {4, {"minecraft:water", {}, 0}}};
        palette.air_runtime_id = 0;
        palette.next_runtime_id = 10;
        r->install_palette(std::move(palette));
        korvel::RegistryTables tables;
        tables.legacy_ids["minecraft:command_block"] = {{0, 3}};
        tables.bdx_117_ids = {1, 2, 0, 3};
        // Java-style texts reach the waterlogged mark: "minecraft:chest" with "[waterlogged=true]".
        tables.java_ids.emplace(korvel::canonical_state_text("minecraft:chest[waterlogged=true]"), 2);
        tables.java_ids.emplace(korvel::canonical_state_text("minecraft:water[level=0]"), 4);
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

std::string container_of(const std::uint8_t* decoded, std::size_t size) {
    std::string file(3 + BrotliEncoderMaxCompressedSize(size) + 16, '\0');
    file[0] = 'B';
    file[1] = 'D';
    file[2] = '@';
    std::size_t compressed = file.size() - 3;
    // A small window keeps the decoder's ring buffer small; the stream format is the same.
    if (!BrotliEncoderCompress(1, BROTLI_MIN_WINDOW_BITS, BROTLI_MODE_GENERIC, size, decoded, &compressed,
                               reinterpret_cast<std::uint8_t*>(file.data()) + 3)) {
        return {};
    }
    file.resize(3 + compressed);
    return file;
}

korvel::Result<void> read_file(korvel::BdxStructure& structure, const std::string& file) {
    std::istringstream in(file, std::ios::binary);
    return structure.read_stream(in);
}

// Bounds mode, full mode with its block entities, or the placement replay.
void read_in_mode(korvel::RuntimeRegistry& registry, const std::string& file, unsigned mode) {
    const korvel::ChunkPos origin{0, 0};
    if (mode == 0) {
        korvel::BdxStructure bounds(registry);
        bounds.set_bounds_only(true);
        if (read_file(bounds, file).ok) (void)bounds.count_non_air_blocks();
    } else if (mode == 1) {
        korvel::BdxStructure full(registry);
        if (!read_file(full, file).ok) return;
        (void)full.get_block_entities(std::span(&origin, 1));
        full.set_offset({-7, 3, 100});
        (void)full.get_block_entities(std::span(&origin, 1));
    } else {
        std::uint64_t placements = 0;
        auto run = [&](korvel::BlockPos, std::span<const std::uint32_t> ids, bool) { placements += ids.size(); };
        korvel::BdxStructure replay(registry);
        replay.set_keep_block_entities(false);
        replay.set_placement_sinks([&](korvel::BlockPos, std::uint32_t) { ++placements; }, korvel::BdxRunSink(run));
        (void)read_file(replay, file);
    }
}

}  // namespace

// The first byte chooses: bit 0 whether the harness compresses the rest, the
// bits above it the mode (one read an input, so that each input costs one read).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Read from memory: opening files would cost more than most reads.
    const std::string file = (data[0] & 1) ? container_of(data + 1, size - 1)
                                           : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    read_in_mode(fuzz_registry(), file, (data[0] >> 1) % 3);
    return 0;
}
