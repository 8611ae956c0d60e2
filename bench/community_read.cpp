// The community list readers against what they cannot avoid, baselines in the
// same run: (1) a generated BDS file of 2,000,000 entries over 200 legacy names
// beside find_legacy_runtime_id once per entry on the same names and data held
// in memory; (2) its chunk columns asked one at a time beside one call for all
// of them; (3) a CovStructure of 256 x 64 x 256 palette references beside three
// no-op SAX parses of the same file plus inserting its blocks into a
// SparseBlockStore.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "noop_json_sax.hpp"
#include "core/format_ids.hpp"
#include "core/sparse_block_store.hpp"
#include "formats/community/covstructure_reader.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "platform/files.hpp"
#include "generated_schem.hpp"
#include "platform/process.hpp"

namespace {

constexpr int kBdsX = 200, kBdsY = 50, kBdsZ = 200;  // 2,000,000 entries
constexpr int kCovX = 256, kCovY = 64, kCovZ = 256;
constexpr std::size_t kNames = 200;

using LegacyBlock = std::pair<std::string, std::uint16_t>;

const std::filesystem::path kMappings = std::filesystem::path(KORVEL_ASSETS_DIR) / "block_mappings_v1.json";

// Shared by all benchmarks here and loaded on first use. A failed load aborts, since every lookup
// would otherwise miss and the timings would mean nothing.
korvel::RuntimeRegistry& registry() {
    static korvel::RuntimeRegistry* loaded = [] {
        auto* r = new korvel::RuntimeRegistry();
        if (!r->load_block_mappings(kMappings).ok) std::abort();
        return r;
    }();
    return *loaded;
}

// The first 200 names of the legacy table, each with its data values.
const std::vector<LegacyBlock>& legacy_blocks() {
    // One element per pair of name and data value, so the list can be longer than 200. The JSON
    // library keeps object keys sorted, which makes the choice of names the same in each run.
    static const std::vector<LegacyBlock> blocks = [] {
        std::ifstream in(kMappings);
        const nlohmann::json mappings = nlohmann::json::parse(in);
        std::vector<LegacyBlock> out;
        std::size_t names = 0;
        for (const auto& [name, by_data] : mappings.at("legacy_to_runtime").items()) {
            if (names++ == kNames) break;
            // The data values are object keys and hence text: "3" becomes 3. The runtime id stored
            // beside them is not needed, as looking it up is the work being measured.
            for (const auto& [data, id] : by_data.items()) out.emplace_back(name, std::stoi(data));
        }
        return out;
    }();
    return blocks;
}

// Advances the caller's state in place and returns the new value. A given seed yields the same
// sequence on every run, but a seed of zero would stay zero.
std::uint32_t next_random(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The entries of the BDS file in file order.
const std::vector<LegacyBlock>& bds_entries() {
    static const std::vector<LegacyBlock> entries = [] {
        std::vector<LegacyBlock> out;
        out.reserve(std::size_t{kBdsX} * kBdsY * kBdsZ);
        std::uint32_t state = 0x9E3779B9u;
        for (std::size_t i = 0; i < std::size_t{kBdsX} * kBdsY * kBdsZ; ++i) {
            // The draw is over pairs, not names, so a name with many data values turns up more
            // often than one with a single value.
            out.push_back(legacy_blocks()[next_random(state) % legacy_blocks().size()]);
        }
        return out;
    }();
    return entries;
}

// Writes the lowest given number of bytes with the most significant first, as MessagePack
// requires: 2,000,000 in four bytes is 00 1E 84 80.
void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}
// Uses the int 32 form for every number, however small, so 1 takes five bytes: D2 00 00 00 01.
// This keeps each integer the same size in the file.
void put_int(std::string& out, std::int32_t value) {
    out.push_back(static_cast<char>(0xd2));
    put_be(out, static_cast<std::uint32_t>(value), 4);
}
// The str 8 form has a single length byte, so a text must not be longer than 255 bytes; a longer
// one would have its length cut and the rest of the file misread.
void put_str(std::string& out, const std::string& text) {
    out.push_back(static_cast<char>(0xd9));
    out.push_back(static_cast<char>(text.size()));
    out += text;
}

std::filesystem::path temp_file(const char* prefix) {
    return korvel::platform::system_temp_directory() / korvel::platform::unique_name(prefix);
}

// [[name, x, y, z, data, air], ...] with x fastest, then z, then y.
const std::filesystem::path& bds_file() {
    static const korvel::bench::GeneratedFile path{[] {
        const auto file = temp_file("korvel_bench_bds_");
        // 0x91 opens an outer array of one element and 0xdd an inner array whose four-byte count
        // follows. The braces make a string of these two characters.
        std::string bytes{static_cast<char>(0x91), static_cast<char>(0xdd)};
        put_be(bytes, bds_entries().size(), 4);
        std::size_t i = 0;
        // The loop order fixes which entry belongs to which position, with i running alongside: x
        // = 3, y = 1, z = 2 is entry 40,000 + 400 + 3 = 40,403.
        for (int y = 0; y < kBdsY; ++y)
            for (int z = 0; z < kBdsZ; ++z)
                for (int x = 0; x < kBdsX; ++x, ++i) {
                    const LegacyBlock& block = bds_entries()[i];
                    // 0x96 announces six elements, so exactly six values must follow: the name,
                    // three coordinates, the data value and the boolean false (0xc2).
                    bytes.push_back(static_cast<char>(0x96));
                    put_str(bytes, block.first);
                    put_int(bytes, x);
                    put_int(bytes, y);
                    put_int(bytes, z);
                    put_int(bytes, block.second);
                    bytes.push_back(static_cast<char>(0xc2));
                }
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }()};
    return path.path;
}

// Palette index 0 is air; about a third of the references point at it.
const std::vector<int>& cov_references() {
    static const std::vector<int> references = [] {
        std::vector<int> out(std::size_t{kCovX} * kCovY * kCovZ);
        std::uint32_t state = 0x2545F491u;
        // A first draw below 8 out of 24 gives air; otherwise a second draw picks 1 to 15. That
        // range has to match the 16 palette names, or a reference would point past the end of the
        // palette.
        for (int& reference : out) reference = static_cast<int>(next_random(state) % 24) < 8 ? 0 : 1 + next_random(state) % 15;
        return out;
    }();
    return references;
}

// The order matters: references are positions in this array, and slot 0 must remain air because
// both the generator and the store baseline treat 0 as air.
const char* const kCovPalette[] = {"minecraft:air",        "minecraft:stone",       "minecraft:dirt",
                                   "minecraft:grass",      "minecraft:cobblestone", "minecraft:planks",
                                   "minecraft:sand",       "minecraft:gravel",      "minecraft:glass",
                                   "minecraft:bookshelf",  "minecraft:obsidian",    "minecraft:ice",
                                   "minecraft:clay",       "minecraft:glowstone",   "minecraft:netherrack",
                                   "minecraft:brick_block"};

const std::filesystem::path& cov_file() {
    static const korvel::bench::GeneratedFile path{[] {
        const auto file = temp_file("korvel_bench_cov_");
        std::string text = "{\"size\":[" + std::to_string(kCovX) + "," + std::to_string(kCovY) + "," +
                           std::to_string(kCovZ) + "],\"structure\":{\"palette\":[";
        // Compares pointers, not text: only the first element has the address of kCovPalette[0],
        // so each later entry gets a comma before it.
        for (const char* name : kCovPalette) text += std::string(name == kCovPalette[0] ? "" : ",") + "{\"name\":\"" + name + "\"}";
        text += "],\"block_indices\":[";
        for (std::size_t i = 0; i < cov_references().size(); ++i) {
            if (i != 0) text += ',';
            text += std::to_string(cov_references()[i]);
        }
        text += "]}}";
        std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }()};
    return path.path;
}

void BM_LegacyLookupBaseline(benchmark::State& state) {
    const korvel::RuntimeRegistry& r = registry();
    const std::vector<LegacyBlock>& entries = bds_entries();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // Adding up the ids gives the loop a result that DoNotOptimize can keep, so the lookups
        // are not removed. A pair without a mapping adds zero.
        for (const LegacyBlock& entry : entries) sum += r.find_legacy_runtime_id(entry.first, entry.second).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["entries"] = static_cast<double>(entries.size());
}

void BM_ReadBds(benchmark::State& state) {
    korvel::RuntimeRegistry& r = registry();
    const std::filesystem::path& file = bds_file();
    for (auto _ : state) {
        // Each iteration reads into a new structure, so its construction and destruction are part
        // of the time.
        korvel::MsgpackStructure structure(r, korvel::kBdsId);
        const korvel::Result<void> read = structure.read(file);
        if (!read.ok) {
            state.SkipWithError(read.error.c_str());
            break;
        }
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
}

// Rounds up to whole columns: 200 blocks need 13 per axis, the last covering only blocks 192 to
// 199, which makes 169 in all.
std::vector<korvel::ChunkPos> bds_chunks() {
    std::vector<korvel::ChunkPos> chunks;
    for (int x = 0; x * 16 < kBdsX; ++x)
        for (int z = 0; z * 16 < kBdsZ; ++z) chunks.push_back(korvel::ChunkPos{x, z});
    return chunks;
}

// Argument: 1 asks for every column in one call, 0 one column per call.
void BM_BdsChunks(benchmark::State& state) {
    // The file is read once, before the timed loop, so only the column requests are measured.
    korvel::MsgpackStructure structure(registry(), korvel::kBdsId);
    if (const korvel::Result<void> read = structure.read(bds_file()); !read.ok) {
        state.SkipWithError(read.error.c_str());
        return;
    }
    const std::vector<korvel::ChunkPos> chunks = bds_chunks();
    for (auto _ : state) {
        std::size_t columns = 0;
        if (state.range(0) == 1) {
            columns = structure.get_chunks(chunks).value.size();
        } else {
            // The span views a single element of the vector without copying it, so the cost added
            // over the other mode is that of making 169 separate calls.
            for (const korvel::ChunkPos& chunk : chunks) columns += structure.get_chunks(std::span(&chunk, 1)).value.size();
        }
        // Both modes must return all 169 columns; otherwise a mode that dropped some would look
        // faster than it is.
        if (columns != chunks.size()) state.SkipWithError("columns missing");
    }
    state.counters["columns"] = static_cast<double>(chunks.size());
}

void BM_CovSaxStoreBaseline(benchmark::State& state) {
    const std::filesystem::path& file = cov_file();
    const std::vector<int>& references = cov_references();
    std::vector<std::uint32_t> ids;
    // Names are resolved before the loop, in palette order, so a reference can index ids directly
    // and name lookups stay out of the baseline's time.
    for (const char* name : kCovPalette) ids.push_back(registry().find_runtime_id_by_name(name, {}).value_or(0));
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            // A parse uses up its stream, so each pass opens the file again, and the cost of
            // reading it is counted three times as well.
            std::ifstream in(file, std::ios::binary);
            korvel::bench::NoOpSax sax;
            if (!nlohmann::json::sax_parse(in, &sax)) state.SkipWithError("SAX parse failed");
        }
        korvel::SparseBlockStore store(registry().air_runtime_id);
        store.base_size = store.size = korvel::Size{kCovX, kCovY, kCovZ};
        for (std::size_t i = 0; i < references.size(); ++i) {
            // Skipping air leaves roughly two thirds of the 4,194,304 references, about 2.8
            // million, to be inserted.
            if (references[i] == 0) continue;
            // Turns the flat index back into a position with x fastest, then z, then y: i = 65,793
            // is one full layer of 65,536 plus 257, giving x = 1, y = 1, z = 1.
            store.set_block(korvel::BlockPos{static_cast<std::int32_t>(i % kCovX),
                                             static_cast<std::int32_t>(i / (kCovX * kCovZ)),
                                             static_cast<std::int32_t>(i / kCovX % kCovZ)},
                            ids[static_cast<std::size_t>(references[i])]);
        }
        benchmark::DoNotOptimize(store.non_air_count());
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
}

void BM_ReadCovStructure(benchmark::State& state) {
    korvel::RuntimeRegistry& r = registry();
    const std::filesystem::path& file = cov_file();
    // Lives outside the loop so that the counter can report the value from the last iteration.
    std::size_t non_air = 0;
    for (auto _ : state) {
        korvel::CovStructureReader reader(r);
        const korvel::Result<void> read = reader.read(file);
        if (!read.ok) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        // The count is taken inside the timed loop, as the baseline also asks its store for the
        // number of non-air blocks on each pass.
        non_air = reader.count_non_air_blocks().value;
    }
    state.counters["non_air"] = static_cast<double>(non_air);
}

BENCHMARK(BM_LegacyLookupBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadBds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Registers two runs, shown as one_call:1 and one_call:0, so the batched request stands next to
// the separate ones in the output.
BENCHMARK(BM_BdsChunks)->ArgName("one_call")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CovSaxStoreBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadCovStructure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
