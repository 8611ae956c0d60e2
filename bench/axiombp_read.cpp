// Reading a generated 128x256x128 blueprint (1,024 regions, palettes of 2 to
// 24 entries from 64 block states) beside filling a sparse block store with
// the same blocks directly, in the reader's order; and a blueprint of one
// region more than the stored-block limit allows (16,385 uniform regions,
// about 1.3 MB of NBT), refused once 67,108,865 blocks are stored, beside
// storing as many blocks directly; and block data of zeros inflating one
// byte past 2 GiB (a 2 MB gzip member made with zlib itself), refused, beside
// inflating the same member into a discard buffer; with the peak memory of each.
// The two refused reads get a budget above what their limits allow, so the
// limit, not the call's default budget, is what stops them.
// Heap state left by one benchmark sways the next: compare them with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/sparse_block_store.hpp"
#include "formats/nbt_structures/axiombp_packing.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "bench_support.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

using namespace korvel;

// Times the AxiomBP reader against loops that do the same storing or inflating by hand. Inputs are
// built once, in function-local statics that a benchmark first touches before its timed loop, so
// generating them is not measured. make_region produces the NBT of a region and the list of its
// non-air blocks in one pass, so the file read by BM_ReadBlueprint and the list stored by
// BM_FillStoreDirectly describe the same blocks. The readers share one registry that holds the
// names the generated palettes use. The two limit benchmarks compare the exact error text, so a
// read that succeeds or fails in another way is reported as an error.
constexpr std::uint32_t kAir = 0;
// Ids 1 to 64 are the solid states. Air is id 0 and is not counted among them.
constexpr std::uint32_t kStates = 64;
// 8 x 16 x 8 regions of 16 blocks a side give the 128 x 256 x 128 blocks and the 1,024 regions.
constexpr std::int32_t kRegionsX = 8, kRegionsY = 16, kRegionsZ = 8;
// 16 shifted left by 30 bits is 16 GiB.
constexpr std::uint64_t kBudgetAboveLimits = std::uint64_t{16} << 30;

struct Block {
    BlockPos pos;
    std::uint32_t id;
};

// The file is removed when the program ends.
struct Blueprint {
    std::filesystem::path path;
    std::vector<Block> blocks;  // non-air, in the reader's placement order
    ~Blueprint() { platform::remove_quietly(path); }
};

std::string state_name(std::uint32_t id) { return "minecraft:block_" + std::to_string(id); }

// Built on the first call and never deleted, so the reference stays valid while other statics are
// destroyed at exit.
RuntimeRegistry& bench_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        PaletteInstall palette;
        palette.entries.push_back({kAir, BlockState{"minecraft:air", {}, 0}});
        RegistryTables tables;
        tables.java_ids.emplace("minecraft:air", kAir);
        // A name gets the same id in the palette and in java_ids, and make_region writes names
        // from the same state_name. The ids in the generated block list therefore mean the same
        // states as the names in the file.
        for (std::uint32_t id = 1; id <= kStates; ++id) {
            palette.entries.push_back({id, BlockState{state_name(id), {}, 0}});
            tables.java_ids.emplace(state_name(id), id);
        }
        palette.air_runtime_id = kAir;
        // Ids 0 to 64 are taken, so the next one is 65.
        palette.next_runtime_id = kStates + 1;
        r->install_palette(std::move(palette));
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

// An xorshift generator that advances the caller's seed in place. The seed must not be zero, since
// zero would stay zero for good. The same starting seed yields the same blueprint on each run.
std::uint64_t next_random(std::uint64_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

// Returns the region's NBT and appends its non-air blocks to the list in cell order. The
// coordinates are counted in regions, not blocks, and the seed carries on from region to region,
// so the order of calls decides the content.
nbt::tag_compound make_region(std::int32_t rx, std::int32_t ry, std::int32_t rz, std::uint64_t& seed,
                              std::vector<Block>& blocks) {
    // The remainder is 0 to 22, so a palette has 2 to 24 entries.
    const std::size_t entries = 2 + next_random(seed) % 23;
    // Air takes index 0, and the other entries are drawn at random, so a state may appear twice.
    // Cells pick an index evenly: about half of them are air with 2 entries, about 1 in 24 with
    // 24.
    std::vector<std::uint32_t> ids{kAir};
    while (ids.size() < entries) ids.push_back(1 + static_cast<std::uint32_t>(next_random(seed) % kStates));
    const std::uint32_t width = axiom_index_width(ids.size());
    const std::uint32_t per_long = axiom_indices_per_long(width);
    // The division rounds up so that a partly used last long is still allocated. With 12 indices
    // per long, 4,096 cells need 342 longs, the last one only partly filled.
    std::vector<std::int64_t> longs((kAxiomRegionVolume + per_long - 1) / per_long, 0);
    for (std::size_t k = 0; k < kAxiomRegionVolume; ++k) {
        const std::uint64_t index = next_random(seed) % ids.size();
        // Indices are packed from the low bits up and do not straddle two longs. With a width of 5
        // and 12 per long, cell 13 lands in long 1, shifted by 5 bits. The shift is done on an
        // unsigned value, and only the result becomes signed.
        longs[k / per_long] |= static_cast<std::int64_t>(index << (width * (k % per_long)));
        if (ids[index] == kAir) continue;
        // The cell number runs along x first, then z, then y. Cell 300 is x 12, z 2, y 1 within
        // the region: 300 % 16, (300 / 16) % 16 and 300 / 256.
        blocks.push_back(Block{BlockPos{16 * rx + static_cast<std::int32_t>(k % 16), 16 * ry + static_cast<std::int32_t>(k / 256),
                                        16 * rz + static_cast<std::int32_t>((k / 16) % 16)},
                               ids[index]});
    }
    nbt::tag_list palette(nbt::tag_type::Compound);
    for (const std::uint32_t id : ids) palette.push_back(nbt::tag_compound{{"Name", id == kAir ? "minecraft:air" : state_name(id)}});
    return nbt::tag_compound{
        {"BlockStates", nbt::tag_compound{{"data", nbt::tag_long_array(std::move(longs))}, {"palette", std::move(palette)}}},
        {"X", rx}, {"Y", ry}, {"Z", rz}};
}

// The container around the gzip of the block data.
void write_blueprint(const std::filesystem::path& path, const nbt::tag_compound& block_data) {
    std::ostringstream gz(std::ios::binary);
    {
        zlib::ozlibstream gzip(gz, 1, true);
        nbt::io::write_tag("", block_data, gzip, endian::big);
        // The gzip stream has to be finished before gz.str() is taken, or the copied data would
        // lack its end.
        gzip.close();
    }
    const std::string data = gz.str();
    std::ofstream out(path, std::ios::binary);
    // Writes the most significant byte first by shifting, so the result does not depend on the
    // byte order of the host.
    const auto u32 = [&out](std::uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.write(b, 4);
    };
    // Four 32-bit words precede the data: a fixed first word, two zeros and the length of the gzip
    // data in bytes. BM_ReadGzipPast2GiB puts the same four words before its own member, so a
    // change of layout has to be made in both places.
    u32(0x0AE5BB36);
    u32(0);
    u32(0);
    u32(static_cast<std::uint32_t>(data.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Generates the file and the block list on the first call and hands out the same object
// afterwards. Both benchmarks of the pair call it before their timed loops.
const Blueprint& blueprint() {
    static const Blueprint made = [] {
        Blueprint bp;
        bp.path = platform::system_temp_directory() / platform::unique_name("korvel_bench_axiombp_");
        std::uint64_t seed = 0x9e3779b97f4a7c15ull;
        nbt::tag_list regions(nbt::tag_type::Compound);
        // Regions are made with x fastest, then z, then y, and the block list grows in the same
        // order as the region list. Changing the nesting changes both the order and, through the
        // shared seed, the random content.
        for (std::int32_t y = 0; y < kRegionsY; ++y)
            for (std::int32_t z = 0; z < kRegionsZ; ++z)
                for (std::int32_t x = 0; x < kRegionsX; ++x) regions.push_back(make_region(x, y, z, seed, bp.blocks));
        write_blueprint(bp.path, nbt::tag_compound{{"BlockRegion", std::move(regions)}});
        return bp;
    }();
    return made;
}

void BM_ReadBlueprint(benchmark::State& state) {
    const Blueprint& bp = blueprint();
    for (auto _ : state) {
        // The reader is new in each iteration, so building it and tearing it down are part of the
        // measured time, as they are for the store in BM_FillStoreDirectly.
        AxiomBpReader reader(bench_registry());
        const Result<void> read = reader.read(bp.path);
        // SkipWithError marks the run as failed but does not leave the loop body, so the count
        // below still runs.
        if (!read.ok) state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(reader.count_non_air_blocks());
    }
    state.counters["blocks"] = static_cast<double>(bp.blocks.size());
}
BENCHMARK(BM_ReadBlueprint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillStoreDirectly(benchmark::State& state) {
    const Blueprint& bp = blueprint();
    for (auto _ : state) {
        SparseBlockStore store(kAir);
        // No reader sets the dimensions here, so both size fields are given the full extent by
        // hand before the first block goes in.
        store.base_size = store.size = Size{16 * kRegionsX, 16 * kRegionsY, 16 * kRegionsZ};
        for (const Block& b : bp.blocks) store.set_block(b.pos, b.id);
        benchmark::DoNotOptimize(store.non_air_count());
    }
    state.counters["blocks"] = static_cast<double>(bp.blocks.size());
}
BENCHMARK(BM_FillStoreDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// One uniform region (a one-entry palette, no "data") more than the limit holds.
constexpr std::int32_t kLimitRegions = static_cast<std::int32_t>(kAxiomBpMaxStoredBlocks / kAxiomRegionVolume) + 1;

// Lays the regions in one row along x. Their single palette entry is a solid state, so all 4,096
// cells of a region count: 16,384 regions reach the limit of 67,108,864 blocks exactly, and the
// first cell of the last region goes past it.
const Blueprint& limit_blueprint() {
    static const Blueprint made = [] {
        Blueprint bp;
        bp.path = platform::system_temp_directory() / platform::unique_name("korvel_bench_axiombp_limit_");
        nbt::tag_list regions(nbt::tag_type::Compound);
        for (std::int32_t x = 0; x < kLimitRegions; ++x) {
            // A new list is needed for each region because the previous one has been moved into
            // its tag.
            nbt::tag_list palette(nbt::tag_type::Compound);
            palette.push_back(nbt::tag_compound{{"Name", state_name(1)}});
            regions.push_back(nbt::tag_compound{
                {"BlockStates", nbt::tag_compound{{"palette", std::move(palette)}}}, {"X", x}, {"Y", 0}, {"Z", 0}});
        }
        write_blueprint(bp.path, nbt::tag_compound{{"BlockRegion", std::move(regions)}});
        return bp;
    }();
    return made;
}

void BM_ReadPastBlockLimit(benchmark::State& state) {
    const Blueprint& bp = limit_blueprint();
    for (auto _ : state) {
        // The tracker exists before the reader does, and the inner block destroys the reader
        // before growth() is asked for.
        bench::PeakMemory peak;
        {
            AxiomBpReader reader(bench_registry());
            reader.set_soft_memory_budget(kBudgetAboveLimits);
            const Result<void> read = reader.read(bp.path);
            // The match is on the whole message. Rewording it in the reader makes this benchmark
            // report an error even though the limit still works.
            if (read.error != "parse AxiomBP failed: AxiomBP non-air block count exceeds limit") {
                state.SkipWithError(read.ok ? "the limit did not stop the read" : read.error.c_str());
            }
        }
        state.counters["peak_mb"] = peak.growth();
    }
    // This is the expected number, computed from the limit, not one measured during the read.
    state.counters["blocks"] = static_cast<double>(kAxiomBpMaxStoredBlocks + 1);
}
BENCHMARK(BM_ReadPastBlockLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same blocks in the reader's order, stored straight into a store.
void BM_FillStoreToBlockLimit(benchmark::State& state) {
    for (auto _ : state) {
        bench::PeakMemory peak;
        {
            SparseBlockStore store(kAir);
            store.base_size = store.size = Size{16 * kLimitRegions, 16, 16};
            std::uint64_t stored = 0;
            // Both loops test the stored count. The block placed while the count equals the limit
            // is the one too many; it raises the count to limit + 1, which ends the inner loop and
            // then the outer one. Of the last region only cell 0 is stored.
            for (std::int32_t r = 0; r < kLimitRegions && stored <= kAxiomBpMaxStoredBlocks; ++r) {
                for (std::size_t k = 0; k < kAxiomRegionVolume && stored <= kAxiomBpMaxStoredBlocks; ++k, ++stored) {
                    store.set_block(BlockPos{16 * r + static_cast<std::int32_t>(k % 16), static_cast<std::int32_t>(k / 256),
                                             static_cast<std::int32_t>((k / 16) % 16)},
                                    1);
                }
            }
            benchmark::DoNotOptimize(store.non_air_count());
        }
        state.counters["peak_mb"] = peak.growth();
    }
    state.counters["blocks"] = static_cast<double>(kAxiomBpMaxStoredBlocks + 1);
}
BENCHMARK(BM_FillStoreToBlockLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// Raw deflate of `size` zero bytes, ended by a full flush (byte-aligned and
// referring to nothing before it, so copies of it can follow each other) or
// as the final block.
std::string deflate_zeros(std::size_t size, int flush) {
    z_stream stream{};
    // Negative window bits ask for raw deflate without header or trailer, which lets the pieces be
    // joined behind one handwritten gzip header.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(size, '\0');
    // deflate is called once and not in a loop, so the buffer must take the whole output. The 64
    // extra bytes leave room for the flush marker on top of the bound.
    std::string out(deflateBound(&stream, static_cast<uLong>(size)) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The two fields of a gzip trailer, CRC and length, are stored least significant byte first.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The words in front of the block data go most significant byte first, the same as u32 in
// write_blueprint.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One valid gzip member of 2 GiB and one byte of zeros, its trailer's CRC
// combined from the pieces.
const std::string& gzip_past_2gib() {
    static const std::string member = [] {
        // The length is passed explicitly because the header contains zero bytes. Built from the
        // bare literal, the string would end after three bytes.
        std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
        const std::string mebibyte = deflate_zeros(kMebibyte, Z_FULL_FLUSH);
        const std::string zeros(kMebibyte, '\0');
        const uLong mebibyte_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kMebibyte);
        uLong crc = crc32(0, nullptr, 0);
        // 2,048 copies of the same compressed mebibyte make 2 GiB. The checksum is combined from
        // the CRC of one piece, so the 2 GiB are never held in memory or hashed.
        for (int i = 0; i < 2048; ++i) {
            gz += mebibyte;
            crc = crc32_combine(crc, mebibyte_crc, static_cast<z_off_t>(kMebibyte));
        }
        // The last zero byte travels in the block that ends the deflate stream. Without a final
        // block the member would be incomplete.
        gz += deflate_zeros(1, Z_FINISH);
        crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1), 1);
        return gz + le32(static_cast<std::uint32_t>(crc)) + le32(0x80000001u);  // 2^31 + 1 bytes
    }();
    return member;
}

void BM_ReadGzipPast2GiB(benchmark::State& state) {
    const std::string& member = gzip_past_2gib();
    // The same framing as write_blueprint, but built in memory and read through read_stream, so no
    // file access is measured.
    const std::string file = be32(0x0AE5BB36) + be32(0) + be32(0) + be32(static_cast<std::uint32_t>(member.size())) + member;
    for (auto _ : state) {
        bench::PeakMemory peak;
        {
            std::istringstream in(file, std::ios::binary);
            AxiomBpReader reader(bench_registry());
            reader.set_soft_memory_budget(kBudgetAboveLimits);
            const Result<void> read = reader.read_stream(in);
            if (read.error != "parse AxiomBP failed: AxiomBP gzip output exceeds 2 GiB") {
                state.SkipWithError(read.ok ? "the 2 GiB bound did not stop the read" : read.error.c_str());
            }
        }
        state.counters["peak_mb"] = peak.growth();
    }
    state.counters["gzip_bytes"] = static_cast<double>(member.size());
}
BENCHMARK(BM_ReadGzipPast2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same member through zlib into a 64 KiB discard buffer, to its end.
void BM_InflateGzipPast2GiB(benchmark::State& state) {
    const std::string& member = gzip_past_2gib();
    std::vector<unsigned char> discard(64 * 1024);
    for (auto _ : state) {
        bench::PeakMemory peak;
        z_stream stream{};
        // Adding 16 to the window bits makes zlib expect a gzip wrapper and check the CRC and
        // length of the trailer.
        inflateInit2(&stream, 15 + 16);
        // zlib declares its input pointer without const by default. inflate does not write through
        // it, so the shared member stays unchanged.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
        stream.avail_in = static_cast<uInt>(member.size());
        int result = Z_OK;
        // The same buffer is offered again on each pass, overwriting what came before. 2 GiB and
        // one byte take at least 32,769 passes of 64 KiB. Damaged or truncated input gives a
        // result other than Z_OK, which ends the loop and is reported below.
        while (result == Z_OK) {
            stream.next_out = discard.data();
            stream.avail_out = static_cast<uInt>(discard.size());
            result = inflate(&stream, Z_NO_FLUSH);
        }
        if (result != Z_STREAM_END) state.SkipWithError("the member did not inflate");
        benchmark::DoNotOptimize(stream.total_out);
        inflateEnd(&stream);
        state.counters["peak_mb"] = peak.growth();
    }
}
BENCHMARK(BM_InflateGzipPast2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
