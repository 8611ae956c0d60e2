// Large ordinary files through the exported functions as a user would: a
// generated Sponge Schem (half air, 300 stair states) converted by the library
// into FuHong V4 and V5, AxiomBP, MCStructure and Litematic at a generous
// budget, then each of them read back, converted (to MCStructure, or to
// SchemV2 where the MCStructure writer's whole-structure window is past the
// budget) or placed into a new world at the budget of the case, the Sponge
// file itself too. A FuHong V4 file of containers and signs (a block entity
// for one block in ten) goes to MCStructure, one entity tree at a time. A
// blueprint of 20,001 copies of one region (written here, not by the library)
// is placed too. A Sponge file of chests, each with its block entity (983,040
// of them in 1,048,576 cells), goes to Schematic, which keeps none and
// counts what it leaves out, and to Litematic, which writes each chest's
// state its entity decides, beside opening the same file as `info` does.
// Every case reports its peak resident set beside the budget it was given,
// the context's own resident set before the call, the bound
// (context + budget) * 1.25 and the CPU seconds of the call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_schem.hpp"
#include "korvel_shared.h"
#include "nbt/io/ozlibstream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::bench::put_i32;
using korvel::bench::put_tag;
using korvel::bench::put_u16;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kDefaultBudgetMiB = 450;
// The inputs are written once at a budget that never limits their writers.
constexpr std::uint64_t kWritingBudget = 4096 * kMiB;
constexpr int kHeight = 256;
constexpr int kRepeatedRegions = 20001;

struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};

// Stairs of eight woods and stones in every facing, half and shape: no block entities.
std::vector<std::string> stair_texts() {
    std::vector<std::string> texts{"minecraft:air"};
    for (const char* kind : {"oak", "spruce", "birch", "jungle", "acacia", "dark_oak", "stone", "cobblestone"})
        for (const char* facing : {"north", "south", "east", "west"})
            for (const char* half : {"top", "bottom"})
                for (const char* shape : {"straight", "inner_left", "inner_right", "outer_left", "outer_right"})
                    texts.push_back(std::string("minecraft:") + kind + "_stairs[facing=" + facing + ",half=" + half +
                                    ",shape=" + shape + ",waterlogged=false]");
    texts.resize(301);
    return texts;
}

void put_u32(std::ostream& out, std::uint32_t v) { put_i32(out, static_cast<std::int32_t>(v)); }

// One 16^3 region at the origin, stone at every odd x; the block data lists it `copies` times.
void write_repeated_regions(const fs::path& path, int copies) {
    std::ostringstream body;
    put_tag(body, 10, "");
    put_tag(body, 9, "BlockRegion");
    body.put(10);
    put_i32(body, copies);
    std::ostringstream region;
    for (const char* axis : {"X", "Y", "Z"}) {
        put_tag(region, 3, axis);
        put_i32(region, 0);
    }
    put_tag(region, 10, "BlockStates");
    put_tag(region, 9, "palette");
    region.put(10);
    put_i32(region, 2);
    for (const char* name : {"minecraft:air", "minecraft:stone"}) {
        put_tag(region, 8, "Name");
        put_u16(region, static_cast<std::uint16_t>(std::string(name).size()));
        region << name;
        region.put(0);
    }
    put_tag(region, 12, "data");
    put_i32(region, 256);
    for (int i = 0; i < 256; ++i) {
        put_i32(region, 0x10101010);
        put_i32(region, 0x10101010);
    }
    region.put(0);
    region.put(0);
    const std::string one = region.str();
    for (int i = 0; i < copies; ++i) body << one;
    body.put(0);
    std::ostringstream packed;
    {
        zlib::ozlibstream gzip(packed, 6, true);
        gzip << body.str();
        gzip.close();
    }
    std::ofstream file(path, std::ios::binary);
    put_u32(file, 0x0AE5BB36);
    put_u32(file, 0);
    put_u32(file, 0);
    put_u32(file, static_cast<std::uint32_t>(packed.str().size()));
    file << packed.str();
}

// Containers and signs, whose blocks the FuHong reader gives a block entity
// each, among 270 stair states: one non-air block in ten has an entity.
std::vector<std::string> container_texts() {
    std::vector<std::string> texts = stair_texts();
    texts.resize(271);
    for (const char* facing : {"north", "south", "east", "west"}) {
        for (const char* chest : {"chest", "trapped_chest"})
            texts.push_back(std::string("minecraft:") + chest + "[facing=" + facing +
                            ",type=single,waterlogged=false]");
        texts.push_back(std::string("minecraft:furnace[facing=") + facing + ",lit=false]");
    }
    for (const char* facing : {"north", "south", "east", "west", "up", "down"})
        texts.push_back(std::string("minecraft:barrel[facing=") + facing + ",open=false]");
    for (int rotation = 0; rotation < 11; ++rotation)
        texts.push_back("minecraft:oak_sign[rotation=" + std::to_string(rotation) + ",waterlogged=false]");
    return texts;
}

// A Sponge file of `side` x `height` x `side` cells: fifteen of every sixteen
// a chest holding one item (its block entity), the sixteenth a note block.
void write_chest_schem(const fs::path& path, int side, int height) {
    constexpr int kCellsPerNote = 16;
    const std::int32_t cells = side * height * side;
    std::ofstream raw(path, std::ios::binary);
    zlib::ozlibstream out(raw, 1, true, 1 << 20);
    korvel::bench::put_sponge_header(out, side, height, side);
    put_tag(out, 10, "Palette");
    put_tag(out, 3, "minecraft:chest[facing=north,type=single,waterlogged=false]");
    put_i32(out, 0);
    put_tag(out, 3, "minecraft:note_block[instrument=harp,note=5,powered=false]");
    put_i32(out, 1);
    out.put(0);
    put_tag(out, 7, "BlockData");
    put_i32(out, cells);
    for (std::int32_t cell = 0; cell < cells; ++cell) out.put(cell % kCellsPerNote == kCellsPerNote - 1 ? 1 : 0);
    put_tag(out, 9, "BlockEntities");
    out.put(10);
    put_i32(out, cells - cells / kCellsPerNote);
    for (std::int32_t cell = 0; cell < cells; ++cell) {
        if (cell % kCellsPerNote == kCellsPerNote - 1) continue;
        put_tag(out, 11, "Pos");
        put_i32(out, 3);
        for (const std::int32_t at : {cell % side, cell / (side * side), cell / side % side}) put_i32(out, at);
        put_tag(out, 8, "Id");
        put_u16(out, 15);
        out << "minecraft:chest";
        put_tag(out, 9, "Items");
        out.put(10);
        put_i32(out, 1);
        put_tag(out, 1, "Slot");
        out.put(0);
        put_tag(out, 8, "id");
        put_u16(out, 17);
        out << "minecraft:diamond";
        put_tag(out, 1, "Count");
        out.put(1);
        out.put(0);
        out.put(0);
    }
    out.put(0);
    out.close();
}

// Sources by kind: the generated Sponge file written by the library as the
// kind's target (none: the Sponge file itself), `height` blocks tall.
struct SourceKind {
    const char* target;
    const char* extension;
    int height;
    bool containers;
};
constexpr int kRepeatedRegionsKind = 4;
constexpr int kChestsKind = 8;
constexpr int kChestsHeight = 64;
constexpr SourceKind kKinds[] = {
    {"FuHongV4", ".json", kHeight, false},          // 0
    {"FuHongV5", ".fhbuild", kHeight, false},       // 1
    {"AxiomBP", ".bp", kHeight, false},             // 2
    {"MCStructure", ".mcstructure", kHeight, false},  // 3
    {nullptr, ".bp", 0, false},                     // 4: repeated regions, written here
    {nullptr, ".schem", kHeight, false},            // 5: the Sponge file
    {"Litematic", ".litematic", 64, false},         // 6
    {"FuHongV4", ".json", kHeight, true},           // 7: containers and signs
    {nullptr, ".schem", kChestsHeight, false},      // 8: chests, written here
};

struct Fixture {
    fs::path folder = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_large_");
    std::unique_ptr<kr_context, ContextDeleter> ctx{kr_context_create(KORVEL_ASSETS_DIR)};
    std::map<std::pair<int, int>, fs::path> inputs;

    Fixture() { fs::create_directories(folder); }
    ~Fixture() { korvel::platform::remove_quietly(folder); }

    // The file of the kind, written on first use; empty when the library could not write it.
    fs::path input(int kind, int side) {
        auto [it, inserted] = inputs.try_emplace({kind, side});
        if (!inserted) return it->second;
        if (kind == kRepeatedRegionsKind) {
            it->second = folder / "repeated_regions.bp";
            write_repeated_regions(it->second, kRepeatedRegions);
            return it->second;
        }
        if (kind == kChestsKind) {
            it->second = folder / ("chests_" + std::to_string(side) + ".schem");
            write_chest_schem(it->second, side, kChestsHeight);
            return it->second;
        }
        const SourceKind& source = kKinds[kind];
        const std::string stem = std::string(source.containers ? "containers_" : "stairs_") + std::to_string(side) +
                                 "x" + std::to_string(source.height);
        const fs::path schem = folder / (stem + ".schem");
        if (!fs::exists(schem))
            korvel::bench::write_generated_schem(schem, side, source.height, side,
                                                 source.containers ? container_texts() : stair_texts());
        if (source.target == nullptr) return it->second = schem;
        const fs::path file = folder / (stem + source.extension);
        if (kr_convert_ex3(ctx.get(), schem.string().c_str(), source.target, file.string().c_str(), 0, 0, 0,
                           kWritingBudget, 0, 0, 1) == 1) {
            it->second = file;
        }
        return it->second;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Runs the call from a trimmed heap and reports its peak beside its budget.
template <typename Call>
void measure(benchmark::State& state, std::uint64_t budget, Call&& call) {
    korvel::bench::release_free_heap();
    korvel::bench::reset_peak_rss();
    const double context = korvel::bench::status_mb("VmRSS");
    const double cpu_before = korvel::bench::cpu_seconds();
    if (!call()) state.SkipWithError(kr_last_error(fixture().ctx.get()));
    state.counters["cpu_s"] = korvel::bench::cpu_seconds() - cpu_before;
    const double peak = korvel::bench::status_mb("VmHWM");
    const double budget_mib = double(budget) / double(kMiB);
    state.counters["peak_rss_mib"] = peak;
    state.counters["budget_mib"] = budget_mib;
    state.counters["context_rss_mib"] = context;
    state.counters["limit_mib"] = (context + budget_mib) * 1.25;
}

// Arguments: source kind, side, budget in MiB.
struct Case {
    explicit Case(benchmark::State& state)
        : input(fixture().input(int(state.range(0)), int(state.range(1)))),
          budget(std::uint64_t(state.range(2)) * kMiB) {
        if (input.empty()) state.SkipWithError("the library could not write the input");
    }
    fs::path input;
    std::uint64_t budget;
};

struct Target {
    const char* name;
    const char* file;
};
constexpr Target kTargets[] = {
    {"MCStructure", "converted.mcstructure"},
    {"SchemV2", "converted.schem"},
    {"Schematic", "converted.schematic"},
    {"Litematic", "converted.litematic"},
};

// The fourth argument picks the target: 0 MCStructure, 1 SchemV2, 2 Schematic, 3 Litematic.
void BM_Convert(benchmark::State& state) {
    const Case c(state);
    const Target& target = kTargets[state.range(3)];
    for (auto _ : state) {
        if (c.input.empty()) break;
        const fs::path output = fixture().folder / target.file;
        measure(state, c.budget, [&] {
            return kr_convert_ex3(fixture().ctx.get(), c.input.string().c_str(), target.name,
                                  output.string().c_str(), 0, 0, 0, c.budget, 0, 0, 1) == 1;
        });
        korvel::platform::remove_quietly(output);
    }
}

void BM_PlaceIntoNewWorld(benchmark::State& state) {
    const Case c(state);
    for (auto _ : state) {
        if (c.input.empty()) break;
        const fs::path world = fixture().folder / korvel::platform::unique_name("world_");
        measure(state, c.budget, [&] {
            return kr_to_world_ex3(fixture().ctx.get(), c.input.string().c_str(), world.string().c_str(), 0, -4, 0,
                                   0, c.budget, 0, 1) == 1;
        });
        korvel::platform::remove_quietly(world);
    }
}

// Opening a reader is what `korvel info` does; it reads at the default budget.
void BM_ReadBack(benchmark::State& state) {
    const Case c(state);
    for (auto _ : state) {
        if (c.input.empty()) break;
        measure(state, c.budget, [&] {
            kr_reader* reader = kr_reader_open(fixture().ctx.get(), c.input.string().c_str(), 0);
            if (reader == nullptr) return false;
            kr_reader_close(reader);
            return true;
        });
    }
}

}  // namespace

BENCHMARK(BM_Convert)
    ->ArgNames({"kind", "side", "budget_mib", "target"})
    ->Args({0, 128, kDefaultBudgetMiB, 0})
    ->Args({7, 128, kDefaultBudgetMiB, 0})
    ->Args({7, 128, 128, 0})
    ->Args({2, 128, kDefaultBudgetMiB, 0})
    ->Args({0, 512, kDefaultBudgetMiB, 1})
    ->Args({1, 512, kDefaultBudgetMiB, 1})
    ->Args({2, 512, kDefaultBudgetMiB, 1})
    ->Args({3, 512, kDefaultBudgetMiB, 1})
    ->Args({kChestsKind, 128, 200, 2})
    ->Args({kChestsKind, 128, 200, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PlaceIntoNewWorld)
    ->ArgNames({"kind", "side", "budget_mib"})
    ->Args({3, 512, kDefaultBudgetMiB})
    ->Args({2, 128, 256})
    ->Args({0, 512, kDefaultBudgetMiB})
    ->Args({2, 512, kDefaultBudgetMiB})
    ->Args({4, 0, kDefaultBudgetMiB})
    ->Args({5, 512, 128})
    ->Args({6, 1024, 128})
    ->Args({2, 256, 128})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ReadBack)
    ->ArgNames({"kind", "side", "budget_mib"})
    ->Args({0, 512, kDefaultBudgetMiB})
    ->Args({1, 512, kDefaultBudgetMiB})
    ->Args({2, 512, kDefaultBudgetMiB})
    ->Args({kChestsKind, 128, kDefaultBudgetMiB})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
