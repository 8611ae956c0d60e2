/*
 * Builds the inputs of the world adapter tests and inspects what the adapter leaves on disk. Chunk
 * columns are deterministic, so a test can compare what it saved with what it loads. File
 * snapshots and spool counts show what changed on disk, and a Python script run through the shell
 * gives a second reading of the database.
 */
#include "adapter_test_support.hpp"

#include <algorithm>
#include <sstream>

#include "api/context.hpp"
#include "nbt/io/stream_reader.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel::testkit {

namespace fs = std::filesystem;

// The registry and its bound resolver are already constructed as members when the body installs
// the resolver.
InstalledRegistry::InstalledRegistry() { install_context_resolver(registry); }

InstalledRegistry::~InstalledRegistry() = default;

std::uint32_t InstalledRegistry::id_of(const std::string& name) {
    return registry.get_or_assign_runtime_id(BlockState{name, {}, Delvane::defaultBlockStateVersion});
}

ChunkData make_column(const std::vector<std::int32_t>& keys, const std::vector<std::uint32_t>& ids,
                      std::uint32_t air, std::uint32_t seed) {
    ChunkData column;
    for (const std::int32_t key : keys) {
        SubChunkBlocks blocks;
        for (std::uint32_t i = 0; i < kSubChunkVolume; ++i) {
            // Mixes position, seed and key with wrapping unsigned arithmetic, so negative keys
            // work too. With seed 0, key 0 and two ids, position 0 picks ids[0]; position 1 gives
            // 2654435761 >> 7 = 20737779, which is odd, so ids[1]. The id list must not be empty.
            const std::uint32_t mix = (i * 2654435761u) ^ (seed * 40503u) ^ static_cast<std::uint32_t>(key * 977);
            blocks.layers[0][i] = ids[(mix >> 7) % ids.size()];
        }
        blocks.layers[1].fill(air);
        column.subchunks.emplace(key, blocks);
    }
    return column;
}

std::vector<std::uint8_t> block_entity_bytes(const std::string& id) {
    nbt::tag_compound compound{{"id", id}, {"CustomName", std::string("chest of ") + id}};
    return nbt_to_le_bytes(compound);
}

nbt::tag_compound parse_le_compound(const std::vector<std::uint8_t>& bytes) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    // The root tag's name is read but dropped; only the compound is returned.
    auto [name, compound] = nbt::io::stream_reader(input, endian::little).read_compound();
    return std::move(*compound);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> snapshot_files(const fs::path& path) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    if (fs::is_regular_file(path)) {
        files.emplace_back(path.filename().string(), read_file_bytes(path));
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) {
            files.emplace_back(entry.path().lexically_relative(path).string(), read_file_bytes(entry.path()));
        }
    }
    // Directory iteration has no fixed order, so sorting by relative path lets two snapshots be
    // compared directly.
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t spool_entry_count(const fs::path& temporary_directory) {
    const fs::path root = temporary_directory / "KorvelNative";
    if (!fs::exists(root)) return 0;
    // Counts direct children only, whether files or folders, without descending.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
}

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool plyvel_available() { return run_command("/usr/bin/python3 -c 'import plyvel' 2>/dev/null") == 0; }

int plyvel_subchunks(const fs::path& world_folder) {
    const fs::path script = source_dir() / "tests/world_pipeline/world_digest.py";
    std::string output;
    if (run_command("/usr/bin/python3 " + shell_quoted(script) + " " + shell_quoted(world_folder), &output) != 0) {
        return -1;
    }
    // Parsing stops after the leading number, so the newline behind it does no harm.
    return std::stoi(output);
}

// Differs from the read-only options in the first flag alone.
WorldOpenOptions writable_options(const fs::path& temporary_directory) {
    return WorldOpenOptions{true, true, temporary_directory, 0};
}

WorldOpenOptions readonly_options(const fs::path& temporary_directory) {
    return WorldOpenOptions{false, true, temporary_directory, 0};
}

}  // namespace korvel::testkit
