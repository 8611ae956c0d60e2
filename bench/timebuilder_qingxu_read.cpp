// The JSON community readers that read through the token window, each beside
// a no-op SAX parse of the same file held in memory (what the JSON library
// alone costs): (1) a TimeBuilder file of 128 x 64 x 128 positions over 15
// block names; (2) a QingXu file of 64 chunk texts of 2,048 block texts each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.hpp"
#include "formats/community/qingxu_structure.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "generated_schem.hpp"
#include "noop_json_sax.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

// 128 x 64 x 128 gives 1,048,576 positions. Dealt over 15 names that is 69,905 each with one left
// over, so the first name lists 69,906.
constexpr int kSide = 128, kHeight = 64;
// 64 chunks of 2,048 blocks make 131,072 blocks. The 2,048 is 32 x 64, which the coordinate
// arithmetic in qingxu_file() relies on.
constexpr int kQingXuChunks = 64, kQingXuBlocksPerChunk = 2048;

// None of these is air, so each generated position is a block to count. They hold no quote or
// backslash either, which lets timebuilder_file() write them into JSON without quoted().
const char* const kNames[] = {"minecraft:stone",     "minecraft:dirt",       "minecraft:grass",
                              "minecraft:cobblestone", "minecraft:planks",   "minecraft:sand",
                              "minecraft:gravel",    "minecraft:glass",      "minecraft:bookshelf",
                              "minecraft:obsidian",  "minecraft:ice",        "minecraft:clay",
                              "minecraft:glowstone", "minecraft:netherrack", "minecraft:brick_block"};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// The ofstream is a temporary that dies at the end of its statement, so the text is flushed and
// the file closed before the path is returned to a reader.
std::filesystem::path write_temp(const char* prefix, const std::string& text) {
    const auto file = korvel::platform::system_temp_directory() / korvel::platform::unique_name(prefix);
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return file;
}

// Each name lists the positions whose index falls on it, as a generator pretty-prints them.
const std::filesystem::path& timebuilder_file() {
    // Built on the first call and kept for later ones, so the baseline and the reader parse the
    // same bytes.
    static const korvel::bench::GeneratedFile path{[] {
        std::string text = "{\n  \"version\": \"TimeBuilder\",\n  \"block\": [";
        for (std::size_t name = 0; name < kNameCount; ++name) {
            text += std::string(name == 0 ? "" : ",") + "\n    {\n      \"name\": \"" + kNames[name] + "\",\n      \"pos\": [";
            std::size_t i = 0;
            bool first = true;
            // The whole grid is walked once for each name. The index i steps together with x, so i
            // = (y * 128 + z) * 128 + x; position (3, 0, 1) has i = 131, and 131 % 15 = 11 puts it
            // under clay.
            for (int y = 0; y < kHeight; ++y)
                for (int z = 0; z < kSide; ++z)
                    for (int x = 0; x < kSide; ++x, ++i) {
                        if (i % kNameCount != name) continue;
                        text += std::string(first ? "" : ", ") + "[" + std::to_string(x) + ", " + std::to_string(y) +
                                ", " + std::to_string(z) + "]";
                        first = false;
                    }
            text += "]\n    }";
        }
        text += "\n  ]\n}\n";
        return write_temp("korvel_bench_timebuilder_", text);
    }()};
    return path.path;
}

// Makes a JSON string of text that is itself JSON. Applied twice, a quote in a block text becomes
// \" in the chunk text and \\\" in the root. Control characters are not escaped, so the input must
// hold none.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) out += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    return out + "\"";
}

// Chunk i holds the blocks of the 32 x 64 column block at (i % 8, i / 8).
const std::filesystem::path& qingxu_file() {
    static const korvel::bench::GeneratedFile path{[] {
        // Despite its name, this field is written with the number of chunk texts, 64, not with the
        // number of blocks.
        std::string root = "{\"totalBlocks\":" + std::to_string(kQingXuChunks);
        for (int chunk = 0; chunk < kQingXuChunks; ++chunk) {
            std::string payload = "{\"totalPoints\":" + std::to_string(kQingXuBlocksPerChunk);
            for (int point = 0; point < kQingXuBlocksPerChunk; ++point) {
                // Chunk 10, point 70 gives X = 2 * 32 + 6 = 70, Y = 2, Z = 1 and name 80 % 15 = 5,
                // sand. X stays below 256, Y below 64 and Z below 8, so no two points share a
                // position.
                const std::string block = "{\"Name\":\"" + std::string(kNames[(chunk + point) % kNameCount]) +
                                          "\",\"X\":" + std::to_string(chunk % 8 * 32 + point % 32) +
                                          ",\"Y\":" + std::to_string(point / 32) +
                                          ",\"Z\":" + std::to_string(chunk / 8) + "}";
                payload += ",\"" + std::to_string(point) + "\":" + quoted(block);
            }
            // The closing brace is added before quoting, so it ends up inside the chunk's string.
            root += ",\"" + std::to_string(chunk) + "\":" + quoted(payload + "}");
        }
        return write_temp("korvel_bench_qingxu_", root + "}");
    }()};
    return path.path;
}

// The file is read before the loop, so the timing holds parsing but no disk access.
void parse_in_memory(benchmark::State& state, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        korvel::bench::NoOpSax sax;
        if (!nlohmann::json::sax_parse(text, &sax)) state.SkipWithError("SAX parse failed");
    }
    state.counters["file_mb"] = static_cast<double>(text.size()) / 1048576.0;
}

// Construction, reading, counting and destruction of the reader all fall inside the timed loop.
// The count of the last iteration is reported, to be held against the 1,048,576 or 131,072 blocks
// generated.
template <typename Reader>
void read_file(benchmark::State& state, const std::filesystem::path& file) {
    std::size_t non_air = 0;
    for (auto _ : state) {
        Reader reader(korvel::bench::loaded_registry());
        const korvel::Result<void> read = reader.read(file);
        if (!read.ok) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        non_air = reader.count_non_air_blocks().value;
    }
    state.counters["non_air"] = static_cast<double>(non_air);
}

// The file is generated while the argument is evaluated, before the timed loop starts.
void BM_TimeBuilderSaxBaseline(benchmark::State& state) { parse_in_memory(state, timebuilder_file()); }
void BM_ReadTimeBuilder(benchmark::State& state) {
    read_file<korvel::TimeBuilderStructure>(state, timebuilder_file());
}
void BM_QingXuSaxBaseline(benchmark::State& state) { parse_in_memory(state, qingxu_file()); }
void BM_ReadQingXu(benchmark::State& state) { read_file<korvel::QingXuStructure>(state, qingxu_file()); }

BENCHMARK(BM_TimeBuilderSaxBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadTimeBuilder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QingXuSaxBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadQingXu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
