// Reading a generated script of 4 million "setblock" and "fill" commands as
// IBImport beside the single-threaded MCFunction read of the same script, and
// the same commands as TIBI beside two plain raw-inflate passes over that file
// (the TIBI reader's own two passes are its floor), with peak memory.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/md5_digest.hpp"
#include "formats/command_streams/tibi_key.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "generated_schem.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

constexpr std::size_t kCommands = 4'000'000;
// 471,859,200 bytes are exactly 450 MiB.
constexpr std::uint64_t kTibiBudget = 471859200;  // the default soft_memory_budget

// For a setblock the second corner repeats the first; the writers look at fill before they put out
// x2, y2 and z2.
struct Command {
    bool fill;
    std::uint32_t x, y, z, x2, y2, z2, block;
};

// The position in this list is the block number used throughout: commands() draws it,
// script_text() turns it back into a name, and tibi_file() stores it as the palette index.
// Reordering the list changes the contents of all the generated files.
std::vector<std::string> block_names() {
    std::vector<std::string> names;
    for (const char* plain : {"stone", "dirt", "grass", "cobblestone", "glass", "sand", "gravel", "bedrock", "obsidian",
                              "netherrack", "glowstone", "bookshelf", "ice", "snow", "clay", "pumpkin"})
        names.push_back(std::string("minecraft:") + plain);
    for (const char* color : {"white", "orange", "magenta", "light_blue", "yellow", "lime", "pink", "gray"})
        names.push_back(std::string("minecraft:wool [\"color\"=\"") + color + "\"]");
    return names;
}

// Nine setblocks to one fill over a 1024 x 256 x 1024 area.
std::vector<Command> commands() {
    std::vector<Command> out;
    out.reserve(kCommands);
    // The fixed seed makes every call return the same commands, which is what keeps the script,
    // IBImport and TIBI files comparable. It must not be zero, since this shift-and-xor generator
    // would then return zero forever.
    std::uint32_t state = 0x2545F491u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto names = static_cast<std::uint32_t>(block_names().size());
    for (std::size_t i = 0; i < kCommands; ++i) {
        Command c{};
        // A setblock takes five draws and a fill eight, all from one sequence. Adding, removing or
        // reordering a draw therefore changes every command after it.
        c.fill = next() % 10 == 0;
        c.x = next() % 1024;
        c.y = next() % 256;
        c.z = next() % 1024;
        // The far corner lies 0 to 7 blocks beyond the first on each axis, so a fill may reach
        // past the base area: x = 1023 can extend to 1030. It is never below the first corner.
        c.x2 = c.fill ? c.x + next() % 8 : c.x;
        c.y2 = c.fill ? c.y + next() % 8 : c.y;
        c.z2 = c.fill ? c.z + next() % 8 : c.z;
        c.block = next() % names;
        out.push_back(c);
    }
    return out;
}

std::string script_text() {
    const std::vector<std::string> names = block_names();
    std::string text;
    text.reserve(kCommands * 40);
    for (const Command& c : commands()) {
        // The lines look like "setblock 5 64 9 minecraft:stone" and "fill 5 64 9 7 66 10
        // minecraft:stone", each ended by a single newline.
        text += c.fill ? "fill " : "setblock ";
        text += std::to_string(c.x) + ' ' + std::to_string(c.y) + ' ' + std::to_string(c.z) + ' ';
        if (c.fill) text += std::to_string(c.x2) + ' ' + std::to_string(c.y2) + ' ' + std::to_string(c.z2) + ' ';
        text += names[c.block];
        text += '\n';
    }
    return text;
}

// Writes seven bits per byte, lowest group first, with the high bit set on all but the last byte.
// 300 becomes 0xAC 0x02, and zero still takes one byte.
void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

std::filesystem::path temp_file(const char* prefix, const char* suffix) {
    return korvel::platform::system_temp_directory() / (korvel::platform::unique_name(prefix) + suffix);
}

// The file is written on the first call and reused after that. Benchmarks ask for it before they
// enter measure(), so generating it counts neither as read time nor towards the peak memory.
const std::filesystem::path& mcfunction_file() {
    static const korvel::bench::GeneratedFile file{[] {
        const auto path = temp_file("korvel_bench_script_", ".mcfunction");
        const std::string text = script_text();
        // Binary mode keeps newlines as they are. The temporary stream is destroyed at the end of
        // this statement, so the file is flushed and closed before its path is returned.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return path;
    }()};
    return file.path;
}

// Lays the file out as the plain word and a space, the script length as a varint, one key byte,
// then the script with each byte XORed with that key. The letter 's' (0x73) is stored as 0x29. The
// head itself stays unmasked.
const std::filesystem::path& ibimport_file() {
    static const korvel::bench::GeneratedFile file{[] {
        const auto path = temp_file("korvel_bench_ibimport_", ".ibi");
        std::string text = script_text();
        std::string head = "IBImport ";
        put_varint(head, text.size());
        const char key = 0x5A;
        head.push_back(key);
        for (char& c : text) c ^= key;
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return path;
    }()};
    return file.path;
}

const std::filesystem::path& tibi_file() {
    static const korvel::bench::GeneratedFile file{[] {
        const auto path = temp_file("korvel_bench_tibi_", ".tibi");
        std::string payload;
        const std::vector<std::string> names = block_names();
        // The palette comes first: the number of names, then for each its index, its length in
        // bytes and its text. These indices are the values later written from c.block.
        put_varint(payload, names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            put_varint(payload, i);
            put_varint(payload, names[i].size());
            payload += names[i];
        }
        put_varint(payload, 1);
        put_varint(payload, 0);
        put_varint(payload, 0);
        put_varint(payload, kCommands);
        for (const Command& c : commands()) {
            // A setblock of block 2 at 5 64 9 becomes the values 0 2 5 64 9 0. A fill starts with
            // 1 and has three more coordinates before the closing zero, so the leading value
            // decides how many follow.
            put_varint(payload, c.fill ? 1 : 0);
            put_varint(payload, c.block);
            for (const std::uint32_t v : {c.x, c.y, c.z}) put_varint(payload, v);
            if (c.fill) for (const std::uint32_t v : {c.x2, c.y2, c.z2}) put_varint(payload, v);
            put_varint(payload, 0);
        }
        const std::string header = "BENCH-TIBI-0001";
        // The payload's length in decimal is part of the key, so the payload must be complete
        // before this line. The XOR below leaves the length unchanged.
        const korvel::Md5Digest key = korvel::md5_digest({header, korvel::kTibiKeyText, std::to_string(payload.size())});
        // The 16 digest bytes repeat from the start of the payload, not of the file: payload[16]
        // uses key[0] again. The header is put in front afterwards and stays unmasked.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 16]);
        const std::string decoded = header + payload;
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header or checksum; the inflate
        // baseline has to pass the same -15.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives a size that is enough for the whole input, which lets one deflate
        // call with Z_FINISH do all the work. The unused tail is cut off by the resize to
        // total_out.
        std::string compressed(deflateBound(&z, decoded.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(decoded.data()));
        z.avail_in = static_cast<uInt>(decoded.size());
        z.next_out = reinterpret_cast<Bytef*>(compressed.data());
        z.avail_out = static_cast<uInt>(compressed.size());
        deflate(&z, Z_FINISH);
        compressed.resize(z.total_out);
        deflateEnd(&z);
        std::ofstream(path, std::ios::binary).write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
        return path;
    }()};
    return file.path;
}

// Loads the mappings once and aborts the program if that fails, so no benchmark runs with an empty
// registry.
korvel::RuntimeRegistry& registry() {
    static korvel::RuntimeRegistry* loaded = [] {
        auto* r = new korvel::RuntimeRegistry();
        if (!r->load_block_mappings(std::filesystem::path(KORVEL_ASSETS_DIR) / "block_mappings_v1.json").ok) std::abort();
        return r;
    }();
    return *loaded;
}

// The heap is trimmed and the peak reset before the resident size is sampled; in another order,
// memory left from setup could count towards the growth. The counter covers the highest point over
// all iterations, not an average. A failed read ends the benchmark without setting it.
template <typename Read>
void measure(benchmark::State& state, Read&& read) {
    korvel::bench::release_free_heap();
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    for (auto _ : state) {
        const korvel::Result<void> r = read();
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
    }
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
}

void BM_McFunctionSingleThreadBaseline(benchmark::State& state) {
    korvel::RuntimeRegistry& r = registry();
    const auto& path = mcfunction_file();
    measure(state, [&] {
        // Built inside the callable, so each iteration fills an empty structure and also pays for
        // destroying it.
        korvel::McFunctionStructure structure(r);
        std::ifstream in(path, std::ios::binary);
        return structure.read_stream(in);
    });
}

void BM_IbImportRead(benchmark::State& state) {
    korvel::RuntimeRegistry& r = registry();
    const auto& path = ibimport_file();
    measure(state, [&] {
        korvel::IbImportStructure structure(r);
        return structure.read(path);
    });
}

// Two raw-inflate passes, discarding the output.
void BM_RawInflateTwiceBaseline(benchmark::State& state) {
    const auto& path = tibi_file();
    std::vector<char> in(65536);
    std::vector<unsigned char> out(65536);
    std::uint64_t decoded = 0;
    measure(state, [&] {
        for (int pass = 0; pass < 2; ++pass) {
            std::ifstream file(path, std::ios::binary);
            z_stream z{};
            inflateInit2(&z, -15);
            // Restarted for each pass, so decoded_mb reports the size of one decoded copy although
            // the file is inflated twice.
            decoded = 0;
            int status = Z_OK;
            while (status != Z_STREAM_END) {
                // Input is refilled only once zlib has used it up. At the end of the file gcount()
                // is zero, and the break keeps a stream without an end marker from looping
                // forever.
                if (z.avail_in == 0) {
                    file.read(in.data(), static_cast<std::streamsize>(in.size()));
                    z.next_in = reinterpret_cast<Bytef*>(in.data());
                    z.avail_in = static_cast<uInt>(file.gcount());
                    if (z.avail_in == 0) break;
                }
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = inflate(&z, Z_NO_FLUSH);
                // The space used in the output buffer is what this call produced: with 1,000 bytes
                // left free, 65,536 - 1,000 = 64,536 are added.
                decoded += out.size() - z.avail_out;
                if (status != Z_OK && status != Z_STREAM_END) break;
            }
            inflateEnd(&z);
        }
        return korvel::make_ok();
    });
    state.counters["decoded_mb"] = static_cast<double>(decoded) / 1048576.0;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
}

void BM_TibiRead(benchmark::State& state) {
    korvel::RuntimeRegistry& r = registry();
    const auto& path = tibi_file();
    measure(state, [&] {
        korvel::TibiReader reader(r);
        reader.set_options(kTibiBudget, true, {}, 0);
        return reader.read(path);
    });
    // Comes to 450 + 64 = 514 and is reported next to peak_rss_growth_mb for comparison; nothing
    // here enforces it.
    state.counters["budget_plus_64_mb"] = static_cast<double>(kTibiBudget >> 20) + 64;
}

// A fixed count of three stops the library from rerunning these long reads to find an iteration
// count, and lets each peak cover the same number of reads.
BENCHMARK(BM_McFunctionSingleThreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IbImportRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawInflateTwiceBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TibiRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
