// The Schematic writer's block entities: a generated 64 x 32 x 64 Sponge file
// of chests, signs, note blocks and shulker boxes (an entity in fifteen cells
// of sixteen) converted to Schematic at a budget of 200 MiB, beside opening
// and describing the same file at that budget as `info` does. Only the
// shulker boxes' entities choose a data value. Each case reports its peak
// resident set, the context's resident set before the call, the bound
// budget * 1.25 + context and the CPU seconds of the call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "generated_schem.hpp"
#include "korvel_shared.h"
#include "process_memory.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::bench::put_i32;
using korvel::bench::put_tag;
using korvel::bench::put_text;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBudget = 200 * kMiB;
constexpr int kSide = 64, kHeight = 32;
constexpr int kCellsPerKind = 16;  // of each sixteen cells: a note block, five chests, five signs, five boxes
constexpr int kLastChest = 5, kLastSign = 10;
constexpr const char* kShulkerFacings[] = {"up", "down", "north", "east", "south", "west"};

// One item stack of a container's Items list.
void put_item(std::ostream& out, const char* id, char count) {
    put_tag(out, 1, "Slot");
    out.put(0);
    put_tag(out, 8, "id");
    put_text(out, id);
    put_tag(out, 1, "Count");
    out.put(count);
    out.put(0);
}

// Palette: the note block, a chest, a sign, then a red shulker box in each facing.
std::vector<std::string> stocked_texts() {
    std::vector<std::string> texts{"minecraft:note_block[instrument=harp,note=5,powered=false]",
                                   "minecraft:chest[facing=north,type=single,waterlogged=false]",
                                   "minecraft:oak_sign[rotation=4,waterlogged=false]"};
    for (const char* facing : kShulkerFacings) texts.push_back(std::string("minecraft:red_shulker_box[facing=") + facing + "]");
    return texts;
}

std::int32_t palette_index_of(std::int32_t cell) {
    const int kind = cell % kCellsPerKind;
    if (kind == 0) return 0;
    if (kind <= kLastChest) return 1;
    if (kind <= kLastSign) return 2;
    return 3 + cell / kCellsPerKind % static_cast<std::int32_t>(std::size(kShulkerFacings));
}

void put_entity(std::ostream& out, std::int32_t cell) {
    put_tag(out, 11, "Pos");
    put_i32(out, 3);
    for (const std::int32_t at : {cell % kSide, cell / (kSide * kSide), cell / kSide % kSide}) put_i32(out, at);
    const int kind = cell % kCellsPerKind;
    if (kind > kLastChest && kind <= kLastSign) {
        put_tag(out, 8, "Id");
        put_text(out, "minecraft:sign");
        for (const char* line : {"Text1", "Text2", "Text3", "Text4"}) {
            put_tag(out, 8, line);
            put_text(out, "{\"text\":\"line " + std::to_string(cell) + "\"}");
        }
    } else {
        put_tag(out, 8, "Id");
        put_text(out, kind <= kLastChest ? "minecraft:chest" : "minecraft:shulker_box");
        put_tag(out, 9, "Items");
        out.put(10);
        put_i32(out, 1);
        put_item(out, "minecraft:diamond", 1);
    }
    out.put(0);
}

void write_stocked_schem(const fs::path& path) {
    const std::int32_t cells = kSide * kHeight * kSide;
    const std::vector<std::string> texts = stocked_texts();
    std::ofstream raw(path, std::ios::binary);
    zlib::ozlibstream out(raw, 1, true, 1 << 20);
    korvel::bench::put_sponge_header(out, kSide, kHeight, kSide);
    korvel::bench::put_palette(out, texts);
    put_tag(out, 7, "BlockData");
    put_i32(out, cells);
    for (std::int32_t cell = 0; cell < cells; ++cell) out.put(static_cast<char>(palette_index_of(cell)));
    put_tag(out, 9, "BlockEntities");
    out.put(10);
    put_i32(out, cells - cells / kCellsPerKind);
    for (std::int32_t cell = 0; cell < cells; ++cell)
        if (cell % kCellsPerKind != 0) put_entity(out, cell);
    out.put(0);
    out.close();
}

struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};

struct Fixture {
    fs::path folder = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_schematic_");
    fs::path input = folder / "stocked.schem";
    std::unique_ptr<kr_context, ContextDeleter> ctx{kr_context_create(KORVEL_ASSETS_DIR)};

    Fixture() {
        fs::create_directories(folder);
        write_stocked_schem(input);
    }
    ~Fixture() { korvel::platform::remove_quietly(folder); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Runs the call from a trimmed heap and reports its peak and CPU beside the budget's bound.
template <typename Call>
void measure(benchmark::State& state, Call&& call) {
    (void)fixture();  // the context and the file are made before the call
    for (auto _ : state) {
        korvel::bench::release_free_heap();
        korvel::bench::reset_peak_rss();
        const double context = korvel::bench::status_mb("VmRSS");
        const double cpu_before = korvel::bench::cpu_seconds();
        if (!call()) state.SkipWithError(kr_last_error(fixture().ctx.get()));
        state.counters["cpu_s"] = korvel::bench::cpu_seconds() - cpu_before;
        state.counters["peak_rss_mib"] = korvel::bench::status_mb("VmHWM");
        state.counters["context_rss_mib"] = context;
        state.counters["limit_mib"] = double(kBudget) / double(kMiB) * 1.25 + context;
    }
}

void BM_InfoBaseline(benchmark::State& state) {
    measure(state, [] {
        kr_reader* reader = kr_reader_open_ex(fixture().ctx.get(), fixture().input.string().c_str(), 0, kBudget);
        if (reader == nullptr) return false;
        kr_structure_info info{};
        const bool described = kr_reader_info(reader, &info) == 1;
        kr_reader_close(reader);
        return described;
    });
}

void BM_SchemToSchematic(benchmark::State& state) {
    const fs::path output = fixture().folder / "stocked.schematic";
    measure(state, [&] {
        return kr_convert_ex3(fixture().ctx.get(), fixture().input.string().c_str(), "Schematic",
                              output.string().c_str(), 0, 0, 0, kBudget, 0, 0, 1) == 1;
    });
    korvel::platform::remove_quietly(output);
}

}  // namespace

BENCHMARK(BM_InfoBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SchemToSchematic)->Unit(benchmark::kMillisecond)->Iterations(1);
