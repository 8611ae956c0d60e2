// Writing a procedural 250 x 64 x 250 structure (4,000,000 blocks, none of
// them air, over 64 names, chests, barrels and command blocks among them) as
// FuHong V4 and V5 at a 128 MiB budget, beside the JSON library's compact dump
// of the same document held in memory and zlib's default-level deflate of
// that text.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_output.hpp"
#include "formats/fuhong_gangban/fuhong_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace {

using namespace korvel;

// Computes a structure from a formula and measures write_fuhong turning it into V4 and V5 files,
// then measures the JSON library and zlib on the same content. ProceduralStructure stores no
// blocks: it works out chunks and block entities whenever they are requested, with ids from
// bench_registry. The writer benchmarks go through write_target; the baselines share held, which
// loads the V4 file and writes it first if it does not exist. The output paths are fixed once per
// process, which lets a later benchmark find an earlier one's file.
constexpr Size kSize{250, 64, 250};
// Together with the four special names this makes 64.
constexpr int kPlainNames = 60;
constexpr std::uint64_t kBudget = 128ull << 20;
// One block in this many is a container or command block.
constexpr std::int32_t kSpecialEvery = 997;
// The order is relied on: special_of returns a position in this list, and get_block_entities gives
// the first two container data and the other two command data.
const char* const kSpecialNames[] = {"minecraft:chest", "minecraft:barrel", "minecraft:command_block",
                                     "minecraft:repeating_command_block"};

struct BenchRegistry {
    RuntimeRegistry registry;
    std::vector<std::uint32_t> plain;
    std::vector<std::uint32_t> special;
    BenchRegistry() {
        RegistryTables tables;
        const auto add = [&](const std::string& name) {
            const std::uint32_t id = registry.get_or_assign_runtime_id(BlockState{name, {}, 0});
            // Each name gets a single entry, pairing 0 with the id just assigned.
            tables.legacy_ids[name] = {{0, id}};
            return id;
        };
        for (int i = 0; i < kPlainNames; ++i) plain.push_back(add("minecraft:bench_block_" + std::to_string(i)));
        for (const char* name : kSpecialNames) special.push_back(add(name));
        // The tables are moved away here, so names have to be added before this point.
        registry.install_tables(std::move(tables));
    }
};

BenchRegistry& bench_registry() {
    // Never deleted, so the registry outlives every static object that may still use it at exit.
    static BenchRegistry* registry = new BenchRegistry();
    return *registry;
}

std::vector<std::uint8_t> container_bytes() {
    nbt::tag_list items;
    for (std::int8_t slot = 0; slot < 3; ++slot) {
        items.push_back(nbt::tag_compound{{"Name", std::string("minecraft:apple")}, {"Count", std::int8_t(5)},
                                          {"Damage", std::int16_t(0)}, {"Slot", slot}});
    }
    return nbt_to_le_bytes(nbt::tag_compound{{"id", std::string("Chest")}, {"Items", std::move(items)}});
}

std::vector<std::uint8_t> command_bytes() {
    return nbt_to_le_bytes(nbt::tag_compound{{"id", std::string("CommandBlock")},
                                             {"Command", std::string("say \"hello\" from 命令方块")},
                                             {"TickDelay", std::int32_t(3)},
                                             {"auto", std::int8_t(1)},
                                             {"CustomName", std::string("")}});
}

// Blocks from a formula: runs of one name along x, and now and then a special block with its block entity.
class ProceduralStructure final : public IStructure {
public:
    // The two payloads are serialised once here instead of once per block entity.
    ProceduralStructure() : containers_(container_bytes()), commands_(command_bytes()) {}

    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Procedural"; }
    Size size() const override { return kSize; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        return make_value(materialize(positions));
    }
    // Same answer as get_chunks, because materialize fills layer 0 and no other.
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override {
        return make_value(materialize(positions));
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        BlockEntityMap map;
        for (const ChunkPos& chunk : positions) {
            // Indexing creates the entry, so a requested chunk without special blocks still
            // appears, with an empty list.
            auto& list = map[chunk];
            for_each_block(chunk, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
                const int special = special_of(x, y, z);
                if (special < 0) return;
                // x and z become relative to the chunk: x 20 in chunk 1 is stored as 4. The height
                // is shifted by the world floor offset instead.
                list.push_back(BlockEntity{{x - chunk.x * 16, y - kWorldFloorOffset, z - chunk.z * 16},
                                           special < 2 ? containers_ : commands_});
            });
        }
        return make_value(std::move(map));
    }
    Result<std::size_t> count_non_air_blocks() const override {
        // The whole volume counts, since block_of never returns air: 250 * 64 * 250 = 4,000,000.
        return make_value<std::size_t>(static_cast<std::size_t>(saturating_volume(kSize)));
    }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        return make_error("not a world export");
    }

private:
    static int special_of(std::int32_t x, std::int32_t y, std::int32_t z) {
        // Numbers the blocks with z running fastest, then y, then x. The block at 0, 7, 244 has
        // index 1994, which is 2 * 997, so it is special number 2, a command block; the origin has
        // index 0 and is a chest.
        const std::int64_t index = (std::int64_t{x} * kSize.y + y) * kSize.z + z;
        return index % kSpecialEvery == 0 ? static_cast<int>(index / kSpecialEvery % 4) : -1;
    }
    static std::uint32_t block_of(std::int32_t x, std::int32_t y, std::int32_t z) {
        const BenchRegistry& names = bench_registry();
        const int special = special_of(x, y, z);
        if (special >= 0) return names.special[static_cast<std::size_t>(special)];
        // The name changes every 8 blocks along x and z and moves on by 7 names per layer. At 20,
        // 10, 9 the sum is 2 + 70 + 1 = 73, which gives plain name 13.
        return names.plain[static_cast<std::size_t>((x / 8 + y * 7 + z / 8) % kPlainNames)];
    }
    // Visits the part of a chunk column that lies inside the structure. Only the upper edges are
    // clipped: chunk 15 covers 240 to 249, and chunk 16 yields nothing. Chunk coordinates must not
    // be negative, or blocks outside the structure would be visited.
    template <typename Visit>
    static void for_each_block(ChunkPos chunk, Visit&& visit) {
        for (std::int32_t y = 0; y < kSize.y; ++y)
            for (std::int32_t z = chunk.z * 16; z < std::min(chunk.z * 16 + 16, kSize.z); ++z)
                for (std::int32_t x = chunk.x * 16; x < std::min(chunk.x * 16 + 16, kSize.x); ++x) visit(x, y, z);
    }
    ChunkDataMap materialize(std::span<const ChunkPos> positions) const {
        ChunkDataMap map;
        const std::uint32_t air = bench_registry().registry.air_runtime_id;
        for (const ChunkPos& chunk : positions) {
            ChunkData& column = map[chunk];
            for_each_block(chunk, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
                // Creates the subchunk at the first block that falls into it; later blocks find
                // the existing one.
                auto [sub, created] = column.subchunks.try_emplace(static_cast<std::int32_t>(subchunk_key_of_height(y)));
                // Chunks on the far edges are only 10 blocks wide inside the structure, so the
                // remaining cells are never visited and need air put in explicitly.
                if (created) sub->second.layers[0].fill(air);
                sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(x - chunk.x * 16),
                                                        static_cast<std::uint32_t>(floor_mod16(y)),
                                                        static_cast<std::uint32_t>(z - chunk.z * 16))] =
                    block_of(x, y, z);
            });
        }
        return map;
    }

    std::vector<std::uint8_t> containers_;
    std::vector<std::uint8_t> commands_;
};

const std::filesystem::path& output_base() {
    // The unique name is drawn once, so that v4_path and v5_path keep returning the same files.
    static const std::filesystem::path base =
        platform::system_temp_directory() / platform::unique_name("korvel_bench_fuhong_write_");
    return base;
}
std::filesystem::path v4_path() { return output_base().string() + ".json"; }
std::filesystem::path v5_path() { return output_base().string() + ".fhbuild"; }

struct OutputCleanup {
    ~OutputCleanup() {
        platform::remove_quietly(v4_path());
        platform::remove_quietly(v5_path());
    }
};

Result<void> write(StructureId target, const std::filesystem::path& output) {
    // Built on the first write and shared by both targets.
    static const ProceduralStructure structure;
    ConversionOptions options;
    options.limits.soft_memory_budget = kBudget;
    return write_fuhong(structure, bench_registry().registry, target, output, options);
}

void write_target(benchmark::State& state, StructureId target, const std::filesystem::path& output) {
    // Removes the outputs at exit. The caller's path has already initialised output_base, whose
    // static is therefore destroyed after this one and is still usable in the destructor.
    static OutputCleanup cleanup;
    double peak = 0;
    for (auto _ : state) {
        bench::release_free_heap();
        bench::reset_peak_rss();
        const double before = bench::status_mb("VmRSS");
        const Result<void> written = write(target, output);
        if (!written.ok) {
            state.SkipWithError(written.error.c_str());
            break;
        }
        // The highest growth of all rounds is kept, each measured against its own starting size.
        peak = std::max(peak, bench::status_mb("VmHWM") - before);
    }
    state.counters["peak_rss_growth_mb"] = peak;
    // A yardstick to read beside the measured peak: 128 + 64 = 192.
    state.counters["budget_plus_64_mb"] = static_cast<double>(kBudget) / 1048576.0 + 64;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(output)) / 1048576.0;
}

void BM_WriteV4(benchmark::State& state) { write_target(state, kFuHongV4Id, v4_path()); }
void BM_WriteV5(benchmark::State& state) { write_target(state, kFuHongV5Id, v5_path()); }

// The V4 text and the document it holds, kept in memory for the baselines.
struct HeldDocument {
    std::string text;
    nlohmann::json document;
    HeldDocument() {
        // Reuses the file a writer benchmark left behind. If it has to be written and that fails,
        // the text stays empty and the document null.
        if (!std::filesystem::exists(v4_path()) && !write(kFuHongV4Id, v4_path()).ok) return;
        std::ifstream in(v4_path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        document = nlohmann::json::parse(text);
    }
};
const HeldDocument& held() {
    // Loaded once, on first use, and kept in memory until the program ends.
    static const HeldDocument document;
    return document;
}

void BM_BaselineJsonDump(benchmark::State& state) {
    static OutputCleanup cleanup;
    const HeldDocument& document = held();
    bool same = false;
    for (auto _ : state) {
        const std::string text = document.document.dump();
        // The library keeps object keys sorted, so equality requires the writer to emit keys in
        // that order and without spaces. The counter reports the last round.
        same = text == document.text;
        benchmark::DoNotOptimize(text.data());
    }
    // The writer's bytes are the library's compact form of the same document.
    state.counters["same_bytes"] = same ? 1 : 0;
}

void deflate_text(benchmark::State& state, const std::string& text) {
    // compressBound gives the worst-case size, so compress2 cannot run out of room.
    std::string packed(compressBound(static_cast<uLong>(text.size())), '\0');
    uLongf length = 0;
    for (auto _ : state) {
        // compress2 reads the capacity from length and overwrites it with the compressed size, so
        // it has to be set again in each round.
        length = static_cast<uLongf>(packed.size());
        compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
    state.counters["text_mb"] = static_cast<double>(text.size()) / 1048576.0;
    state.counters["deflated_mb"] = static_cast<double>(length) / 1048576.0;
}

void BM_BaselineDeflate(benchmark::State& state) { deflate_text(state, held().text); }

// Not a baseline: the same deflate of the enciphered text, which V5 must compress and which
// repeats far less than the plain text.
void BM_DeflateOfEncipheredText(benchmark::State& state) {
    // Enciphered once, before the timed loop, so that only the deflate is measured.
    static const std::string enciphered = encipher_fuhong_v5(held().text);
    deflate_text(state, enciphered);
}

// The writers run first, so that their peaks are not lifted by the held document.
BENCHMARK(BM_WriteV4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteV5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Loading the held document happens ahead of the timed loop, so the three rounds cover the dump
// and its comparison.
BENCHMARK(BM_BaselineJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BaselineDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeflateOfEncipheredText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
