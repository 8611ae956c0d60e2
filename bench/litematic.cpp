// Reading a generated 512 x 256 x 512 Litematic (67 million blocks, 457
// palette entries in 9 bits, half of them air) through kr_reader_open, its
// non-air count and every chunk column in batches, beside zcat of the same
// file; and writing a 256 x 256 x 256 structure of 457 Java-edition states
// (an 18 MiB document of 9-bit entries) with one thread and with one per
// core, beside gzip level 1 of a buffer of the same uncompressed size and of
// the writer's own document; the writer's source alone is timed beside it.
// And a 128 x 32 x 128 Litematic of a bed or banner entity in every cell,
// read and its entities looked at and copied, beside zcat of the same file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "korvel_shared.h"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

using korvel::ChunkPos;

constexpr int kWidth = 512, kHeight = 256, kLength = 512;
constexpr std::size_t kPaletteEntries = 457;
constexpr int kBatch = 256;  // chunk columns per get_chunks_primary_layer call

void put_u16(std::ostream& out, std::uint16_t v) {
    const char bytes[] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(bytes, 2);
}
void put_i32(std::ostream& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    const char bytes[] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                          static_cast<char>(u)};
    out.write(bytes, 4);
}
void put_tag(std::ostream& out, char type, const std::string& name) {
    out.put(type);
    put_u16(out, static_cast<std::uint16_t>(name.size()));
    out << name;
}
void put_i64(std::ostream& out, std::uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (56 - 8 * i));
    out.write(bytes, 8);
}
void put_text(std::ostream& out, const std::string& text) {
    put_u16(out, static_cast<std::uint16_t>(text.size()));
    out << text;
}
void put_coordinates(std::ostream& out, const std::string& name, int x, int y, int z) {
    put_tag(out, 10, name);
    for (const auto& [axis, v] : {std::pair{"x", x}, {"y", y}, {"z", z}}) {
        put_tag(out, 3, axis);
        put_i32(out, v);
    }
    out.put(0);
}

// {Name, Properties as strings} of each entry.
using Entry = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

// The document's opening up to its one region's palette: the root, its
// version, the Regions compound and the region "bench" at the origin.
void put_region_head(std::ostream& out, const std::array<int, 3>& size, const std::vector<Entry>& entries) {
    put_tag(out, 10, "");
    put_tag(out, 3, "Version");
    put_i32(out, 6);
    put_tag(out, 10, "Regions");
    put_tag(out, 10, "bench");
    put_coordinates(out, "Position", 0, 0, 0);
    put_coordinates(out, "Size", size[0], size[1], size[2]);
    put_tag(out, 9, "BlockStatePalette");
    out.put(10);
    put_i32(out, static_cast<std::int32_t>(entries.size()));
    for (const auto& [name, properties] : entries) {
        put_tag(out, 8, "Name");
        put_text(out, name);
        put_tag(out, 10, "Properties");
        for (const auto& [key, value] : properties) {
            put_tag(out, 8, key);
            put_text(out, value);
        }
        out.put(0);
        out.put(0);
    }
}

// Ends the region, Regions and the root, and the compressed stream.
void close_document(zlib::ozlibstream& out) {
    out.put(0);
    out.put(0);
    out.put(0);
    out.close();
}

std::vector<Entry> palette_entries() {
    std::vector<Entry> entries{{"minecraft:air", {}}};
    for (int d = 1; d <= 7; ++d)
        for (const char* p : {"false", "true"})
            for (const char* w : {"false", "true"})
                entries.push_back({"minecraft:oak_leaves", {{"distance", std::to_string(d)}, {"persistent", p}, {"waterlogged", w}}});
    // Redstone wire: many states and, unlike note blocks, no block entity to make.
    const char* sides[] = {"none", "side", "up"};
    for (int power = 0; power < 16; ++power)
        for (const char* east : sides)
            for (const char* north : sides)
                for (const char* south : sides)
                    if (entries.size() < kPaletteEntries)
                        entries.push_back({"minecraft:redstone_wire",
                                           {{"east", east}, {"north", north}, {"power", std::to_string(power)}, {"south", south}, {"west", "none"}}});
    return entries;
}

// Half air, the rest spread over the palette, with long air runs as in real builds.
std::uint32_t index_at(std::uint64_t i, std::uint32_t& state, std::size_t palette_size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::uint32_t index = (state & 1) ? 0 : 1 + (state >> 8) % static_cast<std::uint32_t>(palette_size - 1);
    if ((i / kWidth) % 4 != 0 && (i / 64) % 3 == 0) index = 0;
    return index;
}

const std::filesystem::path& generated_file() {
    static const std::filesystem::path file = [] {
        const auto path = std::filesystem::path(
            (korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_litematic_")).string() +
            ".litematic");
        std::ofstream raw(path, std::ios::binary);
        zlib::ozlibstream out(raw, 1, true, 1 << 20);
        const std::vector<Entry> entries = palette_entries();
        const std::uint8_t bits = korvel::litematic_bits_per_entry(entries.size());
        const std::uint64_t volume = std::uint64_t{kWidth} * kHeight * kLength;
        std::vector<std::uint64_t> words((volume + 1) / 2, 0);
        std::uint32_t state = 0x9E3779B9u;
        for (std::uint64_t i = 0; i < volume; ++i) korvel::set_litematic_index(words, i, index_at(i, state, entries.size()));
        words.resize(korvel::pack_litematic_indices_in_place(words, volume, bits));
        put_region_head(out, {kWidth, kHeight, kLength}, entries);
        put_tag(out, 12, "BlockStates");
        put_i32(out, static_cast<std::int32_t>(words.size()));
        for (const std::uint64_t w : words) put_i64(out, w);
        close_document(out);
        return path;
    }();
    return file;
}

// Makes the file before it is constructed itself, so the file's path, a
// static of its own, is destroyed only after this removed the file.
template <const std::filesystem::path& (*File)()>
struct FileCleanup {
    FileCleanup() { (void)File(); }
    ~FileCleanup() { korvel::platform::remove_quietly(File()); }
};

template <const std::filesystem::path& (*File)()>
void time_zcat(benchmark::State& state) {
    static FileCleanup<File> cleanup;
    const std::string command = "zcat '" + File().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(File())) / 1048576.0;
}

void BM_ZcatBaseline(benchmark::State& state) { time_zcat<generated_file>(state); }

// Argument 0: batches through get_chunks_primary_layer; 1: through
// visit_chunks, the world pipeline's road.
void BM_ReadCountAndEveryColumn(benchmark::State& state) {
    static FileCleanup<generated_file> cleanup;
    const bool visit = state.range(0) == 1;
    const std::filesystem::path& file = generated_file();
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    std::uint64_t non_air = 0, placed = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, file.string().c_str(), 0);
        if (reader == nullptr) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        const korvel::IStructure& structure = *reader->structure;
        non_air = structure.count_non_air_blocks().value;
        const std::vector<ChunkPos> all = korvel::whole_structure_chunk_positions(structure.size());
        placed = 0;
        for (std::size_t at = 0; at < all.size(); at += kBatch) {
            const std::span<const ChunkPos> batch(all.data() + at, std::min<std::size_t>(kBatch, all.size() - at));
            if (visit) {
                (void)structure.visit_chunks(batch, [&](ChunkPos, const korvel::ChunkData& chunk) {
                    placed += chunk.subchunks.size();
                    return korvel::make_ok();
                });
                continue;
            }
            const auto chunks = structure.get_chunks_primary_layer(batch);
            for (const auto& [pos, chunk] : chunks.value) placed += chunk.subchunks.size();
        }
        kr_reader_close(reader);
    }
    state.counters["non_air"] = static_cast<double>(non_air);
    state.counters["subchunks"] = static_cast<double>(placed);
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    kr_context_destroy(context);
}

// A 256^3 structure of the same kind of blocks, materialised from a function.
class PatternStructure final : public korvel::IStructure {
public:
    explicit PatternStructure(std::vector<std::uint32_t> ids) : ids_(std::move(ids)) {}
    korvel::StructureId id() const override { return 0; }
    std::string_view name() const override { return "Pattern"; }
    korvel::Size size() const override { return {256, 256, 256}; }
    korvel::BlockPos offset() const override { return {}; }
    void set_offset(korvel::BlockPos) override {}
    korvel::Result<void> read(const std::filesystem::path&) override { return korvel::make_ok(); }
    korvel::Result<korvel::ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        korvel::ChunkDataMap chunks;
        std::uint32_t state = 0x12345678u;
        for (const ChunkPos& pos : positions) {
            korvel::ChunkData& chunk = chunks[pos];
            for (int key = -4; key < 12; ++key) {
                korvel::SubChunkBlocks& sub = chunk.subchunks[key];
                for (std::uint32_t& id : sub.layers[0]) id = ids_[index_at(0, state, ids_.size())];
                sub.layers[1].fill(ids_[0]);
            }
        }
        return korvel::make_value(std::move(chunks));
    }
    korvel::Result<std::size_t> count_non_air_blocks() const override { return korvel::make_value(std::size_t{0}); }
    korvel::Result<void> read_from_world(korvel::WorldSource&, korvel::BlockBox, korvel::ConversionCallbacks) override {
        return korvel::make_ok();
    }

private:
    std::vector<std::uint32_t> ids_;
};

constexpr std::uint64_t kWriteBudget = 1ull << 30;

// Each iteration compresses the bytes into a file at gzip level 1.
void time_gzip_level1(benchmark::State& state, std::string_view bytes) {
    const auto path = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_gzip_");
    for (auto _ : state) {
        std::ofstream raw(path, std::ios::binary);
        zlib::ozlibstream out(raw, 1, true, 32768);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
    }
    korvel::platform::remove_quietly(path);
    state.counters["input_mb"] = static_cast<double>(bytes.size()) / 1048576.0;
}

void BM_GzipLevel1Baseline(benchmark::State& state) {
    // The uncompressed size of the writer's document: 9-bit words of 256^3 entries and a little more.
    std::vector<char> buffer(std::size_t{256} * 256 * 256 * 9 / 8);
    std::uint32_t s = 0x9E3779B9u;
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        const std::uint64_t value = std::uint64_t{index_at(i, s, 457)} * 0x9E3779B97F4A7C15ull;
        std::memcpy(buffer.data() + i, &value, std::min<std::size_t>(8, buffer.size() - i));
    }
    time_gzip_level1(state, std::string_view(buffer.data(), buffer.size()));
}

// Air and then more runtime ids, `wanted` in all, each a different
// Java-edition state. With the read benchmark's 457 the written palette has
// its size and bit width (its Java texts are not Bedrock texts and resolved
// to 4 states, a 2-bit document of 4 MiB, before); 4 keeps that case.
std::vector<std::uint32_t> pattern_ids(korvel::RuntimeRegistry& registry, std::size_t wanted) {
    std::vector<std::uint32_t> ids{registry.air_runtime_id};
    std::set<std::string> keys{korvel::palette_key(korvel::java_block_state_for(registry, registry.air_runtime_id))};
    for (std::uint32_t id = 0; ids.size() < wanted && id < (1u << 20); ++id) {
        if (!registry.find_java_block_state(id)) continue;
        if (keys.insert(korvel::palette_key(korvel::java_block_state_for(registry, id))).second) ids.push_back(id);
    }
    return ids;
}

std::filesystem::path temporary_litematic_path(const char* prefix) {
    return std::filesystem::path(
        (korvel::platform::system_temp_directory() / korvel::platform::unique_name(prefix)).string() + ".litematic");
}

// The writer's source alone: materialising every column of the pattern, the
// part of the write that is not the writer's own.
void BM_WriteSourceOnly(benchmark::State& state) {
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    const PatternStructure structure(pattern_ids(context->registry, static_cast<std::size_t>(state.range(0))));
    const std::vector<ChunkPos> all = korvel::whole_structure_chunk_positions(structure.size());
    for (auto _ : state) {
        const auto chunks = structure.get_chunks_primary_layer(all);
        benchmark::DoNotOptimize(chunks.value.size());
    }
    kr_context_destroy(context);
}

// A 128 x 32 x 128 region whose every cell holds a bed (even x) or a banner
// (odd x), each with its tile entity, as Litematica saves them.
constexpr int kEntityWidth = 128, kEntityHeight = 32, kEntityLength = 128;

void put_tile_entity(std::ostream& out, int x, int y, int z) {
    for (const auto& [axis, v] : {std::pair{"x", x}, {"y", y}, {"z", z}}) {
        put_tag(out, 3, axis);
        put_i32(out, v);
    }
    put_tag(out, 8, "id");
    put_text(out, x % 2 == 0 ? "minecraft:bed" : "minecraft:banner");
    out.put(0);
}

const std::filesystem::path& entity_file() {
    static const std::filesystem::path file = [] {
        const auto path = temporary_litematic_path("korvel_bench_entities_");
        std::ofstream raw(path, std::ios::binary);
        zlib::ozlibstream out(raw, 1, true, 1 << 20);
        const std::vector<Entry> entries = {
            {"minecraft:air", {}},
            {"minecraft:red_bed", {{"facing", "north"}, {"occupied", "false"}, {"part", "head"}}},
            {"minecraft:white_banner", {{"rotation", "4"}}}};
        const std::uint64_t volume = std::uint64_t{kEntityWidth} * kEntityHeight * kEntityLength;
        put_region_head(out, {kEntityWidth, kEntityHeight, kEntityLength}, entries);
        // Two bits an entry: 1 (bed) and 2 (banner) by turns.
        put_tag(out, 12, "BlockStates");
        put_i32(out, static_cast<std::int32_t>(volume / 32));
        for (std::uint64_t w = 0; w < volume / 32; ++w) put_i64(out, 0x9999999999999999ull);
        put_tag(out, 9, "TileEntities");
        out.put(10);
        put_i32(out, static_cast<std::int32_t>(volume));
        for (int y = 0; y < kEntityHeight; ++y)
            for (int z = 0; z < kEntityLength; ++z)
                for (int x = 0; x < kEntityWidth; ++x) put_tile_entity(out, x, y, z);
        close_document(out);
        return path;
    }();
    return file;
}

void BM_ZcatEntitiesBaseline(benchmark::State& state) { time_zcat<entity_file>(state); }

// Read, then every column's block entities looked at as a count does and copied as a writer asks.
void BM_ReadEveryEntity(benchmark::State& state) {
    static FileCleanup<entity_file> cleanup;
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    std::uint64_t visited = 0, copied = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, entity_file().string().c_str(), 0);
        if (reader == nullptr) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        const korvel::IStructure& structure = *reader->structure;
        const std::vector<ChunkPos> all = korvel::whole_structure_chunk_positions(structure.size());
        visited = copied = 0;
        (void)structure.visit_block_entities(all, [&](const korvel::HeldBlockEntity&) { ++visited; });
        const auto entities = structure.get_block_entities(all);
        for (const auto& [pos, listed] : entities.value) copied += listed.size();
        kr_reader_close(reader);
    }
    state.counters["visited"] = static_cast<double>(visited);
    state.counters["copied"] = static_cast<double>(copied);
    kr_context_destroy(context);
}

// gzip level 1 of the writer's own uncompressed document, written once outside the timing.
void BM_GzipLevel1OfWrittenDocument(benchmark::State& state) {
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    const PatternStructure structure(pattern_ids(context->registry, static_cast<std::size_t>(state.range(0))));
    const auto written = temporary_litematic_path("korvel_bench_document_");
    korvel::ConversionOptions options;
    options.limits.soft_memory_budget = kWriteBudget;
    if (!korvel::write_litematic(structure, context->registry, written, options).ok) state.SkipWithError("write failed");
    std::string document;
    {
        std::ifstream raw(written, std::ios::binary);
        zlib::izlibstream in(raw);
        document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    korvel::platform::remove_quietly(written);
    kr_context_destroy(context);
    time_gzip_level1(state, document);
}

// Arguments: the writer's thread count (0 chooses one per core), the palette size.
void BM_WriteLitematic(benchmark::State& state) {
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    korvel::RuntimeRegistry& registry = context->registry;
    const PatternStructure structure(pattern_ids(registry, static_cast<std::size_t>(state.range(1))));
    const auto path = temporary_litematic_path("korvel_bench_write_");
    korvel::ConversionOptions options;
    options.limits.soft_memory_budget = kWriteBudget;
    options.limits.threads = static_cast<std::uint64_t>(state.range(0));
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    for (auto _ : state) {
        const korvel::Result<void> written = korvel::write_litematic(structure, registry, path, options);
        if (!written.ok) {
            state.SkipWithError(written.error.c_str());
            break;
        }
    }
    state.counters["file_mb"] = std::filesystem::exists(path) ? static_cast<double>(std::filesystem::file_size(path)) / 1048576.0 : 0;
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    state.counters["estimate_mb"] = static_cast<double>(korvel::litematic_write_estimate(structure.size())) / 1048576.0;
    korvel::platform::remove_quietly(path);
    kr_context_destroy(context);
}

BENCHMARK(BM_ZcatBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadCountAndEveryColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZcatEntitiesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadEveryEntity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipLevel1Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipLevel1OfWrittenDocument)->ArgName("palette")->Arg(457)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteSourceOnly)->ArgName("palette")->Arg(457)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteLitematic)->ArgNames({"threads", "palette"})->ArgsProduct({{0, 1}, {457, 4}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
