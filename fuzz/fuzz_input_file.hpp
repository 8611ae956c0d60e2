#pragma once
// The folder and file through which a harness hands its input to a reader that
// opens paths, its bytes as a compressed stream, and registries shared by every run:
// an empty one (unknown names register once) and a small one of a few blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include <zlib.h>

#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace korvel::fuzz {

// A private folder for a harness's files, removed at exit. It lies in memory
// (/dev/shm) where the machine has one: rewriting a file on disk for every
// input cost more than most reads of it. The path is never destroyed, so the
// exit handler still finds it after the static destructors ran.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path* folder = [] {
        std::error_code ec;
        const std::filesystem::path memory("/dev/shm");
        const std::filesystem::path base =
            std::filesystem::is_directory(memory, ec) ? memory : platform::system_temp_directory();
        auto* path = new std::filesystem::path(base / platform::unique_name("korvel_fuzz_"));
        std::filesystem::create_directories(*path, ec);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return path;
    }();
    return *folder;
}

// Sends the temporary files that readers make (TMPDIR) to the scratch folder
// as well: the system's folder may be on disk and crowded, and readers scan
// it for leftovers.
inline void temporary_files_in_scratch_folder() { ::setenv("TMPDIR", scratch_folder().c_str(), 1); }

// The input as the file `name` of the scratch folder, rewritten for every input.
inline std::filesystem::path write_input_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::filesystem::path path = scratch_folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// The bytes as a zlib (window_bits 9) or gzip (9 + 16) stream. A small window
// and hash keep the compressor's set-up cheaper than the read.
inline std::string deflated_stream(const std::uint8_t* data, std::size_t size, int window_bits) {
    z_stream stream{};
    deflateInit2(&stream, 1, Z_DEFLATED, window_bits, 1, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(size)), '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline RuntimeRegistry& empty_registry() {
    static RuntimeRegistry* registry = new RuntimeRegistry();
    return *registry;
}

// Air 0, stone 1 (also as the Java-edition "minecraft:stone"), unknown 2,
// glass 3 and oak stairs 4 with one property, so default states have some.
inline RuntimeRegistry& small_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        PaletteInstall palette;
        palette.entries = {{0, BlockState{"minecraft:air", {}, 0}},
                           {1, BlockState{"minecraft:stone", {}, 0}},
                           {2, BlockState{"minecraft:unknown", {}, 0}},
                           {3, BlockState{"minecraft:glass", {}, 0}},
                           {4, BlockState{"minecraft:oak_stairs",
                                          {{"upside_down_bit", BlockStatePropertyType::byte_value, "0"}}, 0}}};
        palette.air_runtime_id = 0;
        palette.next_runtime_id = 5;
        r->install_palette(std::move(palette));
        RegistryTables tables;
        tables.java_ids.emplace("minecraft:stone", 1);
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

// What a harness asks of a structure that read: its count, the blocks of
// column (0, 0) when with_chunks, and its block entities before and after an offset.
inline void ask_structure(IStructure& structure, bool with_chunks) {
    (void)structure.count_non_air_blocks();
    const ChunkPos origin{0, 0};
    if (with_chunks) {
        (void)structure.get_chunks(std::span(&origin, 1));
        (void)structure.visit_placed_chunks(std::span(&origin, 1), [](ChunkPos, const ChunkData&) { return make_ok(); });
    }
    (void)structure.get_block_entities(std::span(&origin, 1));
    structure.set_offset(BlockPos{-7, 100, 9});
    (void)structure.get_block_entities(std::span(&origin, 1));
}

}  // namespace korvel::fuzz
