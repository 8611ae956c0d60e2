// Writing a generated 512 x 256 x 512 structure as BDX, beside libbrotlienc at
// quality 6 compressing a buffer of the same decoded bytes (at once, and in
// the writer's pieces); the writer with its chosen workers and with one, its
// peak memory beside its budget, and the structure's own cost of handing out
// the same batches of chunks. Two structures: "periodic" (half air, 16 block kinds
// in short runs repeating every few blocks; its command stream compresses
// about 50,000 to 1) and "terrain" (hilly ground of stone varieties, ores,
// caves, dirt, grass, water and buildings with walls, windows, floors and
// stairs, so the stream varies like a real build's).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/structure.hpp"
#include "formats/bdx/bdx_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

// Generates two repeatable structures from block coordinates and measures writing them as BDX
// against the encoder alone. The writer pulls chunks through get_chunks or
// get_chunks_primary_layer, which both end in the subclass's fill_column. For the encoder
// baselines, write_once produces a file, decoded_output unpacks it and compress_quality6
// compresses those bytes again, so a write has to come before the decoding. The structures and the
// output name live in function-local statics shared by the benchmarks.
constexpr korvel::Size kSize{512, 256, 512};

// Chunks computed from their position, layer 0 by a subclass's rule.
class GeneratedStructure : public korvel::IStructure {
public:
    explicit GeneratedStructure(std::uint32_t air) : air(air) {}
    korvel::StructureId id() const override { return 0; }
    std::string_view name() const override { return "Generated"; }
    korvel::Size size() const override { return kSize; }
    korvel::BlockPos offset() const override { return {}; }
    void set_offset(korvel::BlockPos) override {}
    korvel::Result<void> read(const std::filesystem::path&) override { return korvel::make_ok(); }
    korvel::Result<korvel::ChunkDataMap> get_chunks(std::span<const korvel::ChunkPos> positions) const override {
        return materialize(positions, true);
    }
    // Skips the second layer, which would hold nothing but air here.
    korvel::Result<korvel::ChunkDataMap> get_chunks_primary_layer(
        std::span<const korvel::ChunkPos> positions) const override {
        return materialize(positions, false);
    }
    korvel::Result<std::size_t> count_non_air_blocks() const override { return korvel::make_value(std::size_t{0}); }
    korvel::Result<void> read_from_world(korvel::WorldSource&, korvel::BlockBox, korvel::ConversionCallbacks) override {
        return korvel::make_ok();
    }

protected:
    // Layer 0 of the column at chunk `pos`, subchunk keys -4 up.
    virtual void fill_column(korvel::ChunkPos pos, korvel::ChunkData& chunk) const = 0;

    std::uint32_t air;

private:
    // Both chunk getters come here. Subchunks exist once fill_column has run, so the air of the
    // second layer is added afterwards, to those subchunks only.
    korvel::Result<korvel::ChunkDataMap> materialize(std::span<const korvel::ChunkPos> positions,
                                                     bool second_layer) const {
        korvel::ChunkDataMap chunks;
        for (const korvel::ChunkPos& pos : positions) {
            korvel::ChunkData& chunk = chunks[pos];
            fill_column(pos, chunk);
            if (!second_layer) continue;
            for (auto& entry : chunk.subchunks) entry.second.layers[1].fill(air);
        }
        return korvel::make_value(std::move(chunks));
    }
};

// A structure whose blocks follow from simple arithmetic on the coordinates. The ids keep the
// order of kBlockNames, so a name's position in that list decides where it appears.
class PeriodicStructure final : public GeneratedStructure {
public:
    explicit PeriodicStructure(korvel::RuntimeRegistry& registry) : GeneratedStructure(registry.air_runtime_id) {
        for (const char* name : kBlockNames) ids.push_back(registry.get_or_assign_runtime_id({name, {}, 0}));
    }

private:
    static constexpr const char* kBlockNames[] = {
        "minecraft:stone",       "minecraft:dirt",       "minecraft:grass_block", "minecraft:oak_planks",
        "minecraft:cobblestone", "minecraft:sand",       "minecraft:gravel",      "minecraft:glass",
        "minecraft:bricks",      "minecraft:white_wool", "minecraft:red_wool",    "minecraft:iron_block",
        "minecraft:gold_block",  "minecraft:sandstone",  "minecraft:clay",        "minecraft:bookshelf",
    };

    void fill_column(korvel::ChunkPos pos, korvel::ChunkData& chunk) const override {
        for (std::int32_t key = -4; key < -4 + kSize.y / 16; ++key) {
            korvel::BlockLayer& layer = chunk.subchunks[key].layers[0];
            for (std::uint32_t ly = 0; ly < 16; ++ly)
                for (std::uint32_t lz = 0; lz < 16; ++lz)
                    for (std::uint32_t lx = 0; lx < 16; ++lx) {
                        // Subchunk key -4 holds y 0 to 15, so the key is raised by 4 to count y
                        // from the bottom of the structure.
                        const std::int64_t x = pos.x * 16 + lx, y = (key + 4) * 16 + ly, z = pos.z * 16 + lz;
                        layer[korvel::frame_layer_index(lx, ly, lz)] = block_at(x, y, z);
                    }
        }
    }

    // The parity test makes air and solid blocks alternate along x and y. For x = 1 and y = z = 0
    // the sum is odd and the index is 7, glass. Coordinates must not be negative, since a negative
    // remainder would be no valid index.
    std::uint32_t block_at(std::int64_t x, std::int64_t y, std::int64_t z) const {
        if ((x + y + z / 8) % 2 == 0) return air;
        return ids[static_cast<std::size_t>((x * 7 + y * 3 + z / 4) % static_cast<std::int64_t>(ids.size()))];
    }

    std::vector<std::uint32_t> ids;
};

// Spreads the input over all bits by alternating shifts and multiplications, then keeps the low 32
// bits. Zero maps to zero.
std::uint32_t mix(std::uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return static_cast<std::uint32_t>(v);
}

// Folds three coordinates into one repeatable number. Terrain, caves, ores and buildings all draw
// on it, so changing a constant changes the whole terrain structure.
std::uint32_t hash3(std::int64_t x, std::int64_t y, std::int64_t z) {
    return mix(static_cast<std::uint64_t>(x * 73856093 ^ y * 19349663 ^ z * 83492791));
}

// Smooth value noise in [0, 1) on a grid of `cell` blocks.
double value_noise(std::int64_t x, std::int64_t z, std::int64_t cell, std::int64_t seed) {
    // The low 16 bits divided by 65,536 give a height from 0 to just below 1 for a grid corner.
    // The seed takes the place of y, so calls with different seeds get different patterns.
    const auto corner = [&](std::int64_t gx, std::int64_t gz) { return (hash3(gx, seed, gz) & 0xffff) / 65536.0; };
    const std::int64_t gx = x / cell, gz = z / cell;
    // Maps 0 to 0 and 1 to 1 with a slope of zero at both ends, so neighbouring cells join without
    // a crease.
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    // For x = 80 and a cell of 64, the point is a quarter into grid cell 1, and the smoothed
    // weight is 0.15625. Coordinates must not be negative, as the division and remainder would
    // then pick the wrong cell.
    const double tx = smooth(static_cast<double>(x % cell) / static_cast<double>(cell));
    const double tz = smooth(static_cast<double>(z % cell) / static_cast<double>(cell));
    // Blends along x on both grid lines first, then between the two results along z.
    const double top = corner(gx, gz) + (corner(gx + 1, gz) - corner(gx, gz)) * tx;
    const double bottom = corner(gx, gz + 1) + (corner(gx + 1, gz + 1) - corner(gx, gz + 1)) * tx;
    return top + (bottom - top) * tz;
}

// Hilly ground with caves, ores, water and buildings. The constructor fixes the ids and the ground
// height of the 512 x 512 columns; after that a block depends only on its position, so chunks can
// be asked for in any order and come out the same.
class TerrainStructure final : public GeneratedStructure {
public:
    explicit TerrainStructure(korvel::RuntimeRegistry& registry)
        : GeneratedStructure(registry.air_runtime_id), heights(static_cast<std::size_t>(kSize.x * kSize.z)) {
        const auto plain = [&](const char* name) { return registry.get_or_assign_runtime_id({name, {}, 0}); };
        const auto with = [&](const char* name, std::vector<korvel::BlockStateProperty> states) {
            return registry.get_or_assign_runtime_id({name, std::move(states), 0});
        };
        using Type = korvel::BlockStatePropertyType;
        stone = plain("minecraft:stone");
        deepslate = with("minecraft:deepslate", {{"pillar_axis", Type::string_value, "y"}});
        varieties = {plain("minecraft:granite"), plain("minecraft:diorite"), plain("minecraft:andesite"),
                     plain("minecraft:tuff")};
        ores = {plain("minecraft:coal_ore"), plain("minecraft:iron_ore"), plain("minecraft:copper_ore"),
                plain("minecraft:gold_ore"), plain("minecraft:diamond_ore"), plain("minecraft:lapis_ore")};
        bedrock = plain("minecraft:bedrock");
        dirt = plain("minecraft:dirt");
        gravel = plain("minecraft:gravel");
        grass = plain("minecraft:grass_block");
        sand = plain("minecraft:sand");
        water = with("minecraft:water", {{"liquid_depth", Type::int_value, "0"}});
        bricks = plain("minecraft:stone_bricks");
        window = plain("minecraft:glass_pane");
        planks = plain("minecraft:oak_planks");
        shelf = plain("minecraft:bookshelf");
        pillar = with("minecraft:oak_log", {{"pillar_axis", Type::string_value, "y"}});
        // The array index is the weirdo_direction value, which building_block relies on when it
        // picks a stair for a roof edge.
        for (int direction = 0; direction < 4; ++direction) {
            stairs[static_cast<std::size_t>(direction)] =
                with("minecraft:oak_stairs", {{"upside_down_bit", Type::byte_value, "0"},
                                              {"weirdo_direction", Type::int_value, std::to_string(direction)}});
        }
        for (std::int64_t z = 0; z < kSize.z; ++z)
            for (std::int64_t x = 0; x < kSize.x; ++x) {
                // Three noises of falling cell size and weight are added: broad hills, smaller
                // bumps and roughness. The sum lies from 30 to just under 167, so the ground stays
                // well inside the 256 blocks of height.
                const double height = 30 + 110 * value_noise(x, z, 64, 1) + 24 * value_noise(x, z, 16, 2) +
                                      3 * value_noise(x, z, 4, 3);
                heights[static_cast<std::size_t>(z * kSize.x + x)] = static_cast<std::int32_t>(height);
            }
    }

private:
    static constexpr std::int32_t kSeaLevel = 62;
    static constexpr std::int32_t kStoreyHeight = 4;

    // Blocks of a building lie above base and up to top inclusive; base itself is the ground.
    struct Building {
        std::int32_t base = 0;
        std::int32_t top = 0;
    };

    // Both coordinates must lie in 0 to 511. A larger x would read a column of the next row.
    std::int32_t height_at(std::int64_t x, std::int64_t z) const {
        return heights[static_cast<std::size_t>(z * kSize.x + x)];
    }

    // Every third chunk holds a building on the ground at its centre.
    std::optional<Building> building_of(korvel::ChunkPos pos) const {
        const std::uint32_t h = hash3(pos.x, 7, pos.z);
        const std::int32_t base = height_at(pos.x * 16 + 8, pos.z * 16 + 8);
        // Ground below y 62 gets no building, so none starts from the bed of deeper water.
        if (h % 3 != 0 || base < kSeaLevel) return std::nullopt;
        // The remainder by 3 is already spent on the choice above, so the quotient supplies the
        // storeys, 2 to 6. For h = 12 the quotient is 4, which gives 6 storeys; on a base of 70
        // the roof is then at 95.
        const std::int32_t storeys = 2 + static_cast<std::int32_t>(h / 3 % 5);
        return Building{base, std::min(base + storeys * kStoreyHeight + 1, kSize.y - 1)};
    }

    void fill_column(korvel::ChunkPos pos, korvel::ChunkData& chunk) const override {
        std::array<korvel::BlockLayer*, kSize.y / 16> layers{};
        // The layers are looked up once here, which keeps the map out of the loop over the 65,536
        // blocks of the column. Entry 0 is key -4.
        for (std::int32_t key = -4; key < -4 + kSize.y / 16; ++key) {
            layers[static_cast<std::size_t>(key + 4)] = &chunk.subchunks[key].layers[0];
        }
        const std::optional<Building> building = building_of(pos);
        for (std::uint32_t lz = 0; lz < 16; ++lz)
            for (std::uint32_t lx = 0; lx < 16; ++lx) {
                const std::int64_t x = pos.x * 16 + lx, z = pos.z * 16 + lz;
                const std::int32_t ground = height_at(x, z);
                for (std::int32_t y = 0; y < kSize.y; ++y) {
                    std::uint32_t id = ground_block(x, y, z, ground);
                    // The building gets a say only where the ground rule left air, so it replaces
                    // neither soil nor water. On a slope the hill cuts into it.
                    if (id == air && building) id = building_block(*building, lx, y, lz, x, z);
                    (*layers[static_cast<std::size_t>(y / 16)])[korvel::frame_layer_index(
                        lx, static_cast<std::uint32_t>(y % 16), lz)] = id;
                }
            }
    }

    // The tests run from the surface down, and the first match wins. Their order carries meaning:
    // the later rules rely on y being more than 3 blocks below the ground.
    std::uint32_t ground_block(std::int64_t x, std::int32_t y, std::int64_t z, std::int32_t ground) const {
        // Columns whose ground is below 62 are filled with water up to and including y 62.
        if (y > ground) return y <= kSeaLevel ? water : air;
        // Ground at 62 or lower is sand, so the beds and the shoreline are sand. Grass starts at
        // 63.
        if (y == ground) return ground < kSeaLevel + 1 ? sand : grass;
        if (y >= ground - 3) return (hash3(x, y, z) & 15) == 0 ? gravel : dirt;
        // Tested before the caves, so the bottom row has no holes.
        if (y == 0) return bedrock;
        // The coordinates are divided by 4 first, so a whole cube of 4 blocks a side shares one
        // hash. About one cube in 23 becomes a cave.
        if (hash3(x >> 2, y >> 2, z >> 2) % 23 == 0) return air;
        // A number from 0 to 255 of which only 0 to 5 name an ore. Coal, iron and copper occur at
        // any depth, the other three only below y 40: a 4 is diamond at y 30 but falls through to
        // the stone rules at y 50.
        const std::uint32_t ore = hash3(x, y, z) & 255;
        if (ore < ores.size() && (ore < 3 || y < 40)) return ores[ore];
        // Cubes of 8 blocks a side share a value from 0 to 9. Values 0 to 3 select one of the four
        // varieties, so roughly 40 percent of the cubes are not plain stone.
        const std::uint32_t blob = hash3(x >> 3, y >> 3, z >> 3) % 10;
        if (blob < varieties.size()) return varieties[blob];
        return y < 32 ? deepslate : stone;
    }

    // Gives the block of a building at a position, or air outside it and in its rooms. The
    // footprint is 12 x 12, local 2 to 13, which leaves a strip of two blocks free along each
    // chunk border.
    std::uint32_t building_block(const Building& b, std::uint32_t lx, std::int32_t y, std::uint32_t lz,
                                 std::int64_t x, std::int64_t z) const {
        if (lx < 2 || lx > 13 || lz < 2 || lz > 13 || y <= b.base || y > b.top) return air;
        const bool edge_x = lx == 2 || lx == 13, edge_z = lz == 2 || lz == 13;
        // The roof comes before the walls, since its edge would otherwise be taken for wall. The x
        // edges are tested first, so the four corners get their stairs.
        if (y == b.top) {
            if (edge_x) return stairs[lx == 2 ? 0 : 1];
            if (edge_z) return stairs[lz == 2 ? 2 : 3];
            return planks;
        }
        if (edge_x && edge_z) return pillar;
        // Level 0 is a floor and levels 1 to 3 are the room above it. The first floor of planks is
        // at base + 4, and the last one is directly under the roof, because top is one more than a
        // multiple of 4 above base.
        const std::int32_t level = (y - b.base) % kStoreyHeight;
        // Windows sit in the middle row of a storey and leave out every third place. Along the
        // wall at lz = 2, lx = 3 is glass and lx = 4 is brick.
        if (edge_x || edge_z) return level == 2 && (lx + lz) % 3 != 0 ? window : bricks;
        if (level == 0) return planks;
        // Shelves stand against the inner side of the two x walls, at about one place in four.
        if ((lx == 3 || lx == 12) && (hash3(x, y, z) & 3) == 0) return shelf;
        return air;
    }

    // Row by row: the column at x, z is entry z * 512 + x.
    std::vector<std::int32_t> heights;
    std::uint32_t stone = 0, deepslate = 0, bedrock = 0, dirt = 0, gravel = 0, grass = 0, sand = 0, water = 0;
    std::uint32_t bricks = 0, window = 0, planks = 0, shelf = 0, pillar = 0;
    std::array<std::uint32_t, 4> varieties{};
    std::array<std::uint32_t, 6> ores{};
    std::array<std::uint32_t, 4> stairs{};
};

// The values double as benchmark arguments, so the argument shown as "terrain" is 0 for the
// periodic structure and 1 for the terrain.
enum Kind : std::int64_t { kPeriodic = 0, kTerrain = 1 };

// The first call builds both structures, whichever kind is asked for, so it should happen outside
// a measured section.
const GeneratedStructure& structure_of(std::int64_t kind) {
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    static const PeriodicStructure periodic(registry);
    static const TerrainStructure terrain(registry);
    if (kind == kPeriodic) return periodic;
    return terrain;
}

// The stem is chosen once per run, so the same kind yields the same path in the writer, the
// decoder and the cleanup.
std::filesystem::path output_file(std::int64_t kind) {
    static const std::string stem = korvel::platform::unique_name("korvel_bench_bdxw_");
    return korvel::platform::system_temp_directory() / (stem + std::to_string(kind) + ".bdx");
}

// Goes through both kinds, whether or not a file was written for each.
struct Cleanup {
    ~Cleanup() {
        for (const std::int64_t kind : {kPeriodic, kTerrain}) korvel::platform::remove_quietly(output_file(kind));
    }
};

// `threads` 0 lets the writer choose its workers.
void write_once(std::int64_t kind, benchmark::State* state, std::uint64_t threads = 0) {
    const std::filesystem::path file = output_file(kind);
    // Made after the name stem, so it is destroyed while the stem still lives.
    static Cleanup cleanup;
    korvel::ConversionOptions options;
    options.limits.threads = threads;
    const auto written = korvel::write_bdx(structure_of(kind), korvel::bench::loaded_registry(), file, options);
    if (!written.ok && state) state->SkipWithError(written.error.c_str());
}

// The decoded command stream of the writer's output.
std::vector<std::uint8_t> decoded_output(std::int64_t kind) {
    std::ifstream in(output_file(kind), std::ios::binary);
    in.ignore(3);
    const std::vector<char> compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    std::vector<std::uint8_t> decoded;
    std::array<std::uint8_t, 1 << 16> buffer{};
    std::size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    // The whole input is handed over at once, so the loop only has to go on while the decoder
    // wants more output space. Success, an error or a demand for further input ends it.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        // next_out marks the end of what this pass wrote; the rest of the buffer is left over from
        // before.
        decoded.insert(decoded.end(), buffer.data(), next_out);
    }
    return decoded;
}

// Compresses `decoded` at quality 6 handing the encoder `piece` bytes per
// call (all at once when 0); the compressed size.
std::uint64_t compress_quality6(const std::vector<std::uint8_t>& decoded, std::size_t piece) {
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 6);
    const std::uint8_t* next_in = decoded.data();
    const std::uint8_t* const end = decoded.data() + decoded.size();
    std::array<std::uint8_t, 1 << 16> buffer{};
    std::uint64_t compressed = 0;
    do {
        const std::size_t left = static_cast<std::size_t>(end - next_in);
        // With pieces of 256 KiB, 600 KiB go in as 256, 256 and a last 88. The last piece must
        // carry the finish operation, because the encoder ends its stream only on that. Empty
        // input counts as last too and still gives a complete stream.
        const bool last = piece == 0 || left <= piece;
        std::size_t available_in = last ? left : piece;
        const BrotliEncoderOperation operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do {
            std::size_t available_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            BrotliEncoderCompressStream(encoder.get(), operation, &available_in, &next_in, &available_out, &next_out,
                                        nullptr);
            compressed += buffer.size() - available_out;
            // Goes on until the encoder has taken the piece and handed out its pending output.
            // Only then may the next piece or a different operation follow.
            benchmark::DoNotOptimize(buffer.data());
        } while (available_in > 0 || BrotliEncoderHasMoreOutput(encoder.get()));
    } while (!BrotliEncoderIsFinished(encoder.get()));
    return compressed;
}

void BM_BrotliQuality6Baseline(benchmark::State& state) {
    // Writing and decoding stay outside the timed loop. The encoder thus gets the very bytes the
    // writer compressed.
    write_once(state.range(0), nullptr);
    const std::vector<std::uint8_t> decoded = decoded_output(state.range(0));
    std::uint64_t compressed = 0;
    for (auto _ : state) compressed = compress_quality6(decoded, 0);
    state.counters["decoded_mb"] = static_cast<double>(decoded.size()) / 1048576.0;
    state.counters["compressed_kb"] = static_cast<double>(compressed) / 1024.0;
}

// The same bytes handed over in the writer's 256 KiB pieces (the default
// budget's): the encoder then sizes its tables for a stream of unknown
// length, as it does inside the writer.
void BM_BrotliQuality6InWriterPieces(benchmark::State& state) {
    write_once(state.range(0), nullptr);
    const std::vector<std::uint8_t> decoded = decoded_output(state.range(0));
    std::uint64_t compressed = 0;
    for (auto _ : state) compressed = compress_quality6(decoded, std::size_t{256} << 10);
    state.counters["compressed_kb"] = static_cast<double>(compressed) / 1024.0;
}

void BM_WriteBdx(benchmark::State& state) {
    // Called for its side effect: the structures are built before the peak tracker starts, so
    // their tables do not count towards the writer's memory.
    structure_of(state.range(0));
    korvel::bench::PeakMemory peak;
    for (auto _ : state) write_once(state.range(0), &state, static_cast<std::uint64_t>(state.range(1)));
    state.counters["peak_mb"] = peak.growth();
    state.counters["budget_mb"] = static_cast<double>(korvel::kDefaultSoftMemoryBudget) / 1048576.0;
    state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(output_file(state.range(0)))) / 1024.0;
}

// The structure alone: the batches of 32 columns the writer asks for, in its order.
void BM_StructureBatchesOnly(benchmark::State& state) {
    const GeneratedStructure& structure = structure_of(state.range(0));
    constexpr std::int32_t kBatch = 32;
    for (auto _ : state) {
        std::vector<korvel::ChunkPos> positions;
        for (std::int32_t cz = 0; cz < kSize.z / 16; ++cz)
            for (std::int32_t first = 0; first < kSize.x / 16; first += kBatch) {
                positions.clear();
                for (std::int32_t cx = first; cx < std::min(kSize.x / 16, first + kBatch); ++cx)
                    positions.push_back({cx, cz});
                auto chunks = structure.get_chunks_primary_layer(positions);
                benchmark::DoNotOptimize(chunks.value.size());
                // Called after each batch and timed along with it.
                structure.release_caches();
            }
    }
}

BENCHMARK(BM_BrotliQuality6Baseline)->ArgName("terrain")->Arg(kPeriodic)->Arg(kTerrain)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);
BENCHMARK(BM_BrotliQuality6InWriterPieces)->ArgName("terrain")->Arg(kPeriodic)->Arg(kTerrain)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);
// Runs the four combinations of structure and worker setting. Measuring process CPU time includes
// the writer's worker threads; by default only the CPU time of the benchmark's own thread would be
// counted.
BENCHMARK(BM_WriteBdx)->ArgNames({"terrain", "threads"})->ArgsProduct({{kPeriodic, kTerrain}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);
BENCHMARK(BM_StructureBatchesOnly)->ArgName("terrain")->Arg(kPeriodic)->Arg(kTerrain)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

}  // namespace
