/*
 * Gives the tests one shared block registry, an in-memory structure to feed the writer, and
 * readers that take its output apart again. Block ids from the registry fill a DenseStructure,
 * which hands them out column by column and counts the calls it gets. Files written from it come
 * back either as an NBT tree or as raw bytes, and the packed block indices are unpacked
 * separately. The registry must be fetched on each thread that uses it, since fetching also binds
 * the block resolver to that thread.
 */
#include "schem_world_support.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "api/context.hpp"
#include "formats/schem/schem_palette_builder.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {

RuntimeRegistry* full_registry() {
    static std::once_flag once;
    static std::unique_ptr<RuntimeRegistry> registry;
    std::call_once(once, [] {
        // Returning here still completes the call_once, so missing assets are looked for once and
        // later calls get null without touching the disk.
        if (!std::filesystem::exists(testkit::assets_dir() / "block_mappings_v1.json")) return;
        auto loaded = std::make_unique<RuntimeRegistry>();
        load_context_assets(*loaded, testkit::assets_dir());
        install_context_resolver(*loaded);
        registry = std::move(loaded);
    });
    if (!registry) return nullptr;
    // Tests call the library below the exports, which bind a context's
    // resolver per call; the shared registry stays bound to each test thread.
    thread_local Delvane::BoundBlockResolver bound(registry->dlv_resolver());
    return registry.get();
}

DenseStructure::DenseStructure(Size size, std::vector<std::uint32_t> blocks, std::uint32_t air)
    : size_(size), blocks_(std::move(blocks)), air_(air) {}

Result<ChunkDataMap> DenseStructure::get_chunks(std::span<const ChunkPos> positions) const {
    // The counter moves on failing calls too: with fail_on_call = 2 the first two calls succeed,
    // the third fails and the fourth succeeds again.
    if (calls++ == fail_on_call) return make_failure<ChunkDataMap>("planned failure");
    ChunkDataMap result;
    for (const ChunkPos& pos : positions) {
        // Indexing creates the column even when it holds nothing but air, so each requested
        // position has an entry in the result.
        ChunkData& column = result[pos];
        column.native_layout = native_output;
        for (std::int32_t y = 0; y < size_.y; ++y) {
            // Only the far edge is clipped, so positions must not be negative. With a size of 17,
            // chunk 1 covers just coordinate 16.
            for (std::int32_t z = pos.z * 16; z < std::min(pos.z * 16 + 16, size_.z); ++z) {
                for (std::int32_t x = pos.x * 16; x < std::min(pos.x * 16 + 16, size_.x); ++x) {
                    const std::uint32_t id = block(x, y, z);
                    if (id == air_) continue;
                    const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
                    auto [it, fresh] = column.subchunks.try_emplace(key);
                    // The air id comes from the constructor and need not be zero, so a new
                    // subchunk is filled with it before its first block lands; slots that are
                    // skipped as air then read correctly.
                    if (fresh) {
                        it->second.layers[0].fill(air_);
                        it->second.layers[1].fill(air_);
                    }
                    const auto lx = static_cast<std::uint32_t>(x % 16);
                    const auto ly = static_cast<std::uint32_t>(y % 16);
                    const auto lz = static_cast<std::uint32_t>(z % 16);
                    const std::uint32_t slot =
                        native_output ? native_layer_index(lx, ly, lz) : frame_layer_index(lx, ly, lz);
                    it->second.layers[0][slot] = id;
                }
            }
        }
    }
    return make_value(std::move(result));
}

Result<std::size_t> DenseStructure::count_non_air_blocks() const {
    std::size_t count = 0;
    for (const std::uint32_t id : blocks_) count += id != air_ ? 1 : 0;
    return make_value(count);
}

std::pair<std::string, std::unique_ptr<nbt::tag_compound>> read_gzip_nbt(const std::filesystem::path& file) {
    std::ifstream raw(file, std::ios::binary);
    zlib::izlibstream inflated(raw);
    return nbt::io::read_compound(inflated);
}

std::vector<std::uint8_t> gunzip_file(const std::filesystem::path& file) {
    std::ifstream raw(file, std::ios::binary);
    zlib::izlibstream inflated(raw);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(inflated), std::istreambuf_iterator<char>());
}

// Collects seven bits a byte, lowest group first, until a byte without the high bit ends the
// value: 0x80 0x01 gives 0, then 1 << 7, so 128. A value may take at most five bytes, and an
// unfinished one at the end is dropped.
std::vector<std::uint32_t> decode_varints(const std::vector<std::int8_t>& bytes) {
    std::vector<std::uint32_t> values;
    std::uint32_t value = 0;
    int shift = 0;
    for (const std::int8_t signed_byte : bytes) {
        const auto byte = static_cast<std::uint8_t>(signed_byte);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (byte & 0x80) {
            shift += 7;
            continue;
        }
        values.push_back(value);
        value = 0;
        shift = 0;
    }
    return values;
}

bool node_ready() {
    return std::filesystem::exists(testkit::node_modules_dir() / "prismarine-schematic") &&
           testkit::run_command("node --version >/dev/null 2>&1") == 0;
}

// The paths are quoted but args reaches the shell as it is, so callers can pass several arguments
// and must quote them themselves.
int run_node_script(const std::string& script, const std::string& args, std::string* output) {
    const auto path = testkit::source_dir() / "tests" / "schem_world" / script;
    return testkit::run_command("NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" + path.string() +
                                    "' " + args,
                                output);
}

std::vector<std::uint32_t> distinct_java_ids(const RuntimeRegistry& registry, std::size_t count) {
    std::vector<std::uint32_t> ids;
    // Starting with the air text keeps air out of the result. The list can end up shorter than
    // count when the scanned range runs out, so callers check its size.
    std::set<std::string> seen{"minecraft:air"};
    for (std::uint32_t id = 0; id < 200'000 && ids.size() < count; ++id) {
        if (!registry.find_java_block_state(id)) continue;
        if (seen.insert(schem_block_state_text(registry, id)).second) ids.push_back(id);
    }
    return ids;
}

}  // namespace korvel::schem_world_test
