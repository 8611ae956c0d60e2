// Litematics of many one-block regions, read (their non-air blocks counted
// over the overlaps) and every column they reach asked for, against the
// region count: stacked in one column, where a count that compared each
// region with every later one grew with the square of their number, and
// side by side along x, one column each, where a column that looked at every
// region did. Both should grow as n log n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/column_walk.hpp"
#include "formats/nbt_structures/litematic_structure.hpp"
#include "nbt/io/ozlibstream.hpp"

namespace {

using korvel::ChunkPos;

void put_u16(std::ostream& out, std::uint16_t v) {
    out.put(static_cast<char>(v >> 8));
    out.put(static_cast<char>(v));
}
void put_i32(std::ostream& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>(u >> shift));
}
void put_tag(std::ostream& out, char type, const std::string& name) {
    out.put(type);
    put_u16(out, static_cast<std::uint16_t>(name.size()));
    out << name;
}
void put_coordinates(std::ostream& out, const std::string& name, std::int32_t x, std::int32_t y, std::int32_t z) {
    put_tag(out, 10, name);
    put_tag(out, 3, "x");
    put_i32(out, x);
    put_tag(out, 3, "y");
    put_i32(out, y);
    put_tag(out, 3, "z");
    put_i32(out, z);
    out.put(0);
}

// One stone a region, region i at (i * step_x, i * step_y, 0).
std::string regions_document(std::int64_t count, std::int32_t step_x, std::int32_t step_y) {
    std::ostringstream raw;
    {
        zlib::ozlibstream out(raw, 1, true, 1 << 16);
        put_tag(out, 10, "");
        put_tag(out, 10, "Regions");
        for (std::int64_t i = 0; i < count; ++i) {
            put_tag(out, 10, "r" + std::to_string(i));
            put_coordinates(out, "Position", static_cast<std::int32_t>(i) * step_x, static_cast<std::int32_t>(i) * step_y,
                            0);
            put_coordinates(out, "Size", 1, 1, 1);
            put_tag(out, 9, "BlockStatePalette");
            out.put(10);
            put_i32(out, 2);
            for (const char* name : {"minecraft:air", "minecraft:stone"}) {
                put_tag(out, 8, "Name");
                put_u16(out, static_cast<std::uint16_t>(std::string(name).size()));
                out << name;
                out.put(0);
            }
            put_tag(out, 12, "BlockStates");
            put_i32(out, 1);
            for (int b = 0; b < 7; ++b) out.put(0);
            out.put(1);
            out.put(0);
        }
        out.put(0);
        out.put(0);
        out.close();
    }
    return raw.str();
}

void read_and_walk(benchmark::State& state, std::int32_t step_x, std::int32_t step_y) {
    const std::int64_t count = state.range(0);
    const std::string document = regions_document(count, step_x, step_y);
    korvel::RuntimeRegistry registry;
    std::uint64_t columns = 0;
    for (auto _ : state) {
        korvel::LitematicStructure structure(registry);
        std::istringstream in(document);
        if (!structure.read_stream(in).ok) {
            state.SkipWithError("read failed");
            return;
        }
        const korvel::ColumnWalk walk(structure, 64, korvel::kDefaultSoftMemoryBudget);
        std::vector<ChunkPos> positions;
        for (std::uint64_t i = 0; i < walk.span_count(); ++i) {
            walk.span_positions(walk.span(i), positions);
            benchmark::DoNotOptimize(structure.get_chunks(positions));
            benchmark::DoNotOptimize(structure.get_block_entities(positions));
        }
        columns = walk.column_count();
        benchmark::DoNotOptimize(structure.count_non_air_blocks());
    }
    state.counters["columns"] = static_cast<double>(columns);
    state.SetComplexityN(count);
}

void BM_LitematicStackedRegions(benchmark::State& state) { read_and_walk(state, 0, 1); }
void BM_LitematicRegionsInTheirColumns(benchmark::State& state) { read_and_walk(state, 16, 0); }

BENCHMARK(BM_LitematicStackedRegions)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_LitematicRegionsInTheirColumns)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

}  // namespace
