#pragma once
// Shared pieces of the world adapter tests: a real registry installed as the
// world library's resolver, varied chunk columns, block-entity compounds and
// file digests for "never written" checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/value_types.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel::testkit {

// A registry without assets (air alone, new states numbered as they come)
// installed as the process-wide resolver for the test's lifetime.
class InstalledRegistry {
public:
    InstalledRegistry();
    ~InstalledRegistry();
    InstalledRegistry(const InstalledRegistry&) = delete;
    InstalledRegistry& operator=(const InstalledRegistry&) = delete;

    std::uint32_t air() const { return registry.air_runtime_id; }
    std::uint32_t id_of(const std::string& name);

    RuntimeRegistry registry;
    // Calls on this thread (and the workers they start) resolve through this registry.
    Delvane::BoundBlockResolver bound{registry.dlv_resolver()};
};

// A column with subchunks at the given keys, each filled with a pattern of
// the given block ids (frame order), layer 1 all air.
ChunkData make_column(const std::vector<std::int32_t>& keys, const std::vector<std::uint32_t>& ids,
                      std::uint32_t air, std::uint32_t seed);

// The little-endian bytes of a compound with "id" and any extra int children.
std::vector<std::uint8_t> block_entity_bytes(const std::string& id);
nbt::tag_compound parse_le_compound(const std::vector<std::uint8_t>& bytes);

// Every regular file below a folder (or the file itself) with its content.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> snapshot_files(const std::filesystem::path& path);

// Spool folders under the given temporary folder's KorvelNative.
std::size_t spool_entry_count(const std::filesystem::path& temporary_directory);

// The path in single quotes, for a shell command.
std::string shell_quoted(const std::filesystem::path& path);

// plyvel (stock LevelDB) can be imported by the system's python3.
bool plyvel_available();

// Subchunk entries of a world folder's database as plyvel reads them, every
// checksum verified; -1 when plyvel cannot read it.
int plyvel_subchunks(const std::filesystem::path& world_folder);

WorldOpenOptions writable_options(const std::filesystem::path& temporary_directory);
WorldOpenOptions readonly_options(const std::filesystem::path& temporary_directory);

// A new world in a folder of its own, open for writing.
struct OpenWorld {
    TempDir temp;
    BedrockWorldAdapter adapter;
    OpenWorld() {
        auto opened = BedrockWorldAdapter::open(temp / "world", writable_options(temp.path()));
        EXPECT_TRUE(opened.ok) << opened.error;
        adapter = std::move(opened.value);
    }
};

}  // namespace korvel::testkit
