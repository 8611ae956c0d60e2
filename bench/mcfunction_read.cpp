// Reading a generated script of 7 million "setblock" and "fill" lines over a
// few hundred block texts with 1 and with 4 parse workers; the baseline in the
// same run reads the file in 16 MiB blocks and counts its lines.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/files.hpp"
#include "generated_schem.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"
#include "platform/diagnostics.hpp"

namespace {

using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

// The count of script lines, not of blocks: a "fill" line covers up to 8 x 8 x 8 blocks but still
// counts as one.
constexpr std::size_t kLines = 7'000'000;

// Builds 252 texts in a fixed order that generated_script depends on: 6 x 16 = 96 coloured blocks,
// 8 x 4 x 2 = 64 stairs, then 23 x 4 = 92 plain names. The plain ones must stay last, because the
// generator finds them as the final 92 entries; adding or removing a plain name means changing
// that 92 there too.
std::vector<std::string> block_texts() {
    std::vector<std::string> texts;
    for (const char* name : {"wool", "concrete", "stained_glass", "stained_hardened_clay", "concrete_powder", "carpet"})
        for (const char* color : {"white", "orange", "magenta", "light_blue", "yellow", "lime", "pink", "gray",
                                  "silver", "cyan", "purple", "blue", "brown", "green", "red", "black"})
            texts.push_back(std::string("minecraft:") + name + "[\"color\"=\"" + color + "\"]");
    for (const char* stairs : {"oak_stairs", "stone_stairs", "brick_stairs", "stone_brick_stairs", "sandstone_stairs",
                               "spruce_stairs", "birch_stairs", "jungle_stairs"})
        for (int direction = 0; direction < 4; ++direction)
            for (const char* upside : {"false", "true"})
                texts.push_back(std::string("minecraft:") + stairs + "[\"weirdo_direction\"=" +
                                std::to_string(direction) + ",\"upside_down_bit\"=" + upside + "]");
    // These use the older form, a bare name and a data value such as "stone 3", so the parser
    // meets both spellings of a block.
    for (const char* plain : {"stone", "dirt", "grass", "cobblestone", "glass", "sand", "gravel", "bedrock", "obsidian",
                              "netherrack", "glowstone", "bookshelf", "ice", "snow", "clay", "pumpkin", "melon_block",
                              "brick_block", "gold_block", "iron_block", "diamond_block", "emerald_block", "air"})
        for (int data = 0; data < 4; ++data)
            texts.push_back(std::string(plain) + " " + std::to_string(data));
    return texts;
}

void append_number(std::string& out, std::int64_t value) {
    // The longest 64-bit value, with its sign, takes 20 characters, so to_chars has room for each
    // input and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Nine setblocks to one fill, short plain names three times as often as state lists.
const std::filesystem::path& generated_script() {
    // The static runs the lambda on the first call only; later calls, from either benchmark, get
    // the same path.
    static const korvel::bench::GeneratedFile file{[] {
        const auto path = korvel::platform::system_temp_directory() /
                          (korvel::platform::unique_name("korvel_bench_mcfunction_") + ".mcfunction");
        std::ofstream out(path, std::ios::binary);
        const std::vector<std::string> texts = block_texts();
        // A fixed nonzero seed for a xorshift generator: the script is the same in each run, and
        // zero would give zeros for ever.
        std::uint32_t state = 0x2545F491u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        std::string chunk;
        for (std::size_t line = 0; line < kLines; ++line) {
            // One draw decides three things from different bits: r % 10 the command, bits 8 and 9
            // the group of texts, and the bits from 12 up the text within that group.
            const std::uint32_t r = next();
            const bool fill = r % 10 == 0;
            // x and z fall in 0 to 1023 and y in -64 to 191. The cast to a signed 64-bit type
            // comes before the subtraction, which would otherwise wrap for draws below 64.
            const std::int64_t x = next() % 1024, y = std::int64_t{next() % 256} - 64, z = next() % 1024;
            chunk += fill ? "fill " : "setblock ";
            append_number(chunk, x);
            chunk += ' ';
            append_number(chunk, y);
            chunk += ' ';
            append_number(chunk, z);
            if (fill) {
                chunk += ' ';
                // The second corner lies 0 to 7 blocks beyond the first on each axis, so it is
                // never the smaller one.
                append_number(chunk, x + next() % 8);
                chunk += ' ';
                append_number(chunk, y + next() % 8);
                chunk += ' ';
                append_number(chunk, z + next() % 8);
            }
            chunk += ' ';
            const std::size_t plain_start = texts.size() - 92;
            // With 252 texts plain_start is 160: three draws in four pick from 160 to 251, the
            // rest from 0 to 159.
            const std::size_t pick = (r >> 8) % 4 != 0 ? plain_start + (r >> 12) % 92 : (r >> 12) % plain_start;
            chunk += texts[pick];
            chunk += '\n';
            // Text goes out in pieces of just over 1 MiB, which keeps the whole script out of
            // memory; the write after the loop sends the remainder.
            if (chunk.size() > (1u << 20)) {
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                chunk.clear();
            }
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return path;
    }()};
    return file.path;
}

// Loaded once and shared by later calls. It is deliberately not deleted, and a failed load aborts,
// since there is no benchmark state here to carry an error.
korvel::RuntimeRegistry& registry() {
    static korvel::RuntimeRegistry* loaded = [] {
        auto* r = new korvel::RuntimeRegistry();
        if (!r->load_block_mappings(std::filesystem::path(KORVEL_ASSETS_DIR) / "block_mappings_v1.json").ok) {
            std::abort();
        }
        return r;
    }();
    return *loaded;
}

void BM_LineCountBaseline(benchmark::State& state) {
    std::vector<char> block(16u << 20);
    std::uint64_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(generated_script(), std::ios::binary);
        lines = 0;
        // The last read usually comes up short and sets the fail state, so gcount() is what lets
        // that partial block be counted. A 40 MiB file gives 16, 16 and 8 MiB, then 0 ends the
        // loop.
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); ++i) lines += block[static_cast<std::size_t>(i)] == '\n';
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_script())) / 1048576.0;
}

void BM_ReadScript(benchmark::State& state) {
    // The worker count reaches the reader through an environment variable, set before the first
    // read and cleared after the loop so that it doesn't leak into later benchmarks.
    const std::string workers = std::to_string(state.range(0));
    ::setenv(korvel::platform::kMcFunctionParseThreadsVariable, workers.c_str(), 1);
    korvel::RuntimeRegistry& r = registry();
    const std::filesystem::path& script = generated_script();
    // Order matters: the registry and script exist by now, free heap is given back, the peak is
    // reset, and only then is the resident size taken. The growth reported below therefore leaves
    // out the set-up.
    korvel::bench::release_free_heap();
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    std::size_t commands = 0;
    for (auto _ : state) {
        korvel::McFunctionStructure structure(r);
        const korvel::Result<void> read = structure.read(script);
        if (!read.ok) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        commands = structure.commands().size();
    }
    const double growth = status_mb("VmHWM") - rss_before;
    ::unsetenv(korvel::platform::kMcFunctionParseThreadsVariable);
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["peak_rss_growth_mb"] = growth;
    // 28 bytes per command + 2 x workers x 32 MiB of batch text + 64 MiB.
    state.counters["memory_bound_mb"] =
        (28.0 * static_cast<double>(commands)) / 1048576.0 + 2.0 * static_cast<double>(state.range(0)) * 32 + 64;
}

BENCHMARK(BM_LineCountBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The CPU column counts every thread of the process: beside the wall time it
// shows how much of the work ran in parallel when the machine is busy.
BENCHMARK(BM_ReadScript)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

}  // namespace
