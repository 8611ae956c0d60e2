// Opening a generated 512 x 256 x 512 Schem (67 million blocks, 429 palette
// entries, half of them air) through kr_reader_open and counting its non-air
// blocks, beside plain decompression of the same file by zcat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "nbt/io/ozlibstream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

constexpr int kWidth = 512, kHeight = 256, kLength = 512;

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

std::vector<std::string> palette_texts() {
    std::vector<std::string> texts{"minecraft:air"};
    for (int d = 1; d <= 7; ++d)
        for (const char* p : {"false", "true"})
            for (const char* w : {"false", "true"})
                texts.push_back("minecraft:oak_leaves[distance=" + std::to_string(d) + ",persistent=" + p +
                                ",waterlogged=" + w + "]");
    const char* instruments[] = {"harp", "basedrum", "snare", "hat",   "bass",           "flute",    "bell",       "guitar",
                                 "chime", "xylophone", "iron_xylophone", "cow_bell", "didgeridoo", "bit", "banjo", "pling"};
    for (const char* instrument : instruments)
        for (int note = 0; note < 25; ++note)
            texts.push_back(std::string("minecraft:note_block[instrument=") + instrument +
                            ",note=" + std::to_string(note) + ",powered=false]");
    return texts;
}

// Half air, the rest spread over the palette, varints of one and two bytes.
std::vector<char> block_data(std::size_t palette_size) {
    std::vector<char> bytes;
    bytes.reserve(std::size_t{kWidth} * kHeight * kLength * 3 / 2);
    std::uint32_t state = 0x9E3779B9u;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight * kLength; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::uint32_t index = (state & 1) ? 0 : 1 + (state >> 8) % static_cast<std::uint32_t>(palette_size - 1);
        if ((i / kWidth) % 4 != 0) index = (i / 64) % 3 == 0 ? 0 : index;  // long air runs as in real builds
        while (index >= 0x80) {
            bytes.push_back(static_cast<char>(index | 0x80));
            index >>= 7;
        }
        bytes.push_back(static_cast<char>(index));
    }
    return bytes;
}

const std::filesystem::path& generated_file() {
    static const std::filesystem::path file = [] {
        const auto path = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_schem_");
        std::ofstream raw(path.string() + ".schem", std::ios::binary);
        zlib::ozlibstream out(raw, 1, true, 1 << 20);
        const auto texts = palette_texts();
        put_tag(out, 10, "Schematic");
        put_tag(out, 3, "Version");
        put_i32(out, 2);
        for (const auto& [name, extent] : {std::pair{"Width", kWidth}, {"Height", kHeight}, {"Length", kLength}}) {
            put_tag(out, 2, name);
            put_u16(out, static_cast<std::uint16_t>(extent));
        }
        put_tag(out, 10, "Palette");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            put_tag(out, 3, texts[i]);
            put_i32(out, static_cast<std::int32_t>(i));
        }
        out.put(0);
        const std::vector<char> data = block_data(texts.size());
        put_tag(out, 7, "BlockData");
        put_i32(out, static_cast<std::int32_t>(data.size()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.put(0);
        out.close();
        return std::filesystem::path(path.string() + ".schem");
    }();
    return file;
}

struct FileCleanup {
    ~FileCleanup() { korvel::platform::remove_quietly(generated_file()); }
};

void BM_ZcatBaseline(benchmark::State& state) {
    static FileCleanup cleanup;
    const std::string command = "zcat '" + generated_file().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_file())) / 1048576.0;
}

void BM_ReaderOpenCount(benchmark::State& state) {
    static FileCleanup cleanup;
    const std::filesystem::path& file = generated_file();
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, file.string().c_str(), static_cast<int>(state.range(0)));
        kr_structure_info info{};
        if (reader == nullptr || kr_reader_info(reader, &info) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        non_air = info.non_air_blocks;
        kr_reader_close(reader);
    }
    state.counters["non_air"] = static_cast<double>(non_air);
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    kr_context_destroy(context);
}

BENCHMARK(BM_ZcatBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderOpenCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
