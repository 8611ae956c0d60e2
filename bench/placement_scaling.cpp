// Placing generated Schem files of 512² and 1024² x 256 blocks (half air,
// 400 states) as a user would, through kr_to_world_ex3, into a new world
// folder and a new .mcworld archive, beside baselines measured in the same
// run: raw LevelDB writes of the very records the placement stored (key
// order, same options) for the folder, and the inflating of the input alone,
// which no placement can beat; the folder placement for the archive.
// Each case reports wall and CPU time (all threads), the bytes LevelDB
// rewrote in compactions (from its LOG) beside the database's size, and the
// peak resident set beside context + budget + 64 MiB.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "generated_schem.hpp"
#include "korvel_shared.h"
#include "nbt/io/izlibstream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"
#include "world_storage/native_bedrock_world.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDefaultBudget = 450 * kMiB;

struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};

struct Fixture {
    fs::path folder = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_scaling_");
    std::unique_ptr<kr_context, ContextDeleter> ctx{kr_context_create(KORVEL_ASSETS_DIR)};
    std::map<int, fs::path> inputs;

    Fixture() { fs::create_directories(folder); }
    ~Fixture() { korvel::platform::remove_quietly(folder); }

    const fs::path& input(int side) {
        auto [it, inserted] = inputs.try_emplace(side, folder / ("input_" + std::to_string(side) + ".schem"));
        if (inserted) korvel::bench::write_generated_schem(it->second, side, 256, side);
        return it->second;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

struct Measured {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;
    double before_mib = 0;
};

// Runs `work` and measures it; the peak starts from a trimmed heap.
template <typename Work>
Measured measure(Work&& work) {
    korvel::bench::release_free_heap();
    korvel::bench::reset_peak_rss();
    Measured m;
    m.before_mib = korvel::bench::status_mb("VmRSS");
    const double cpu0 = korvel::bench::cpu_seconds();
    const auto start = Clock::now();
    work();
    m.wall = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpu = korvel::bench::cpu_seconds() - cpu0;
    m.peak_mib = korvel::bench::status_mb("VmHWM");
    return m;
}

// Bytes LevelDB wrote in compactions, as its LOG records them ("Compacted
// 4@0 + 2@1 files => 12345 bytes"); flushes of the write buffer are not counted.
double compacted_mib(const fs::path& db) {
    static const std::regex compacted(R"(Compacted .* => (\d+) bytes)");
    double bytes = 0;
    for (const char* name : {"LOG.old", "LOG"}) {
        std::ifstream log(db / name);
        std::string line;
        std::smatch match;
        while (std::getline(log, line)) {
            if (std::regex_search(line, match, compacted)) bytes += std::stod(match[1].str());
        }
    }
    return bytes / double(kMiB);
}

double database_mib(const fs::path& db) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(db)) {
        if (entry.path().extension() == ".ldb") bytes += entry.file_size();
    }
    return double(bytes) / double(kMiB);
}

using Records = std::vector<std::pair<std::string, std::string>>;

Records read_records(const fs::path& db_path) {
    leveldb::DB* db = nullptr;
    leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), db_path.string(), &db);
    Records records;
    if (db == nullptr) return records;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) records.emplace_back(it->key().ToString(), it->value().ToString());
    it.reset();
    delete db;
    return records;
}

// The baseline: the same records written in key order, 4 MiB per batch.
double write_raw(const Records& records, const fs::path& world, double& compacted) {
    fs::create_directories(world / "db");
    leveldb::DB* db = nullptr;
    leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (world / "db").string(), &db);
    if (db == nullptr) return 0;
    const auto start = Clock::now();
    leveldb::WriteBatch batch;
    for (const auto& [key, value] : records) {
        batch.Put(key, value);
        if (batch.ApproximateSize() >= 4 * kMiB) {
            db->Write(leveldb::WriteOptions(), &batch);
            batch.Clear();
        }
    }
    db->Write(leveldb::WriteOptions(), &batch);
    delete db;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    compacted = compacted_mib(world / "db");
    return seconds;
}


// Seconds to inflate the whole input into a discard buffer through the
// library's own gzip stream: the least any placement of a gzip file spends.
double inflate_only(const fs::path& input) {
    std::ifstream file(input, std::ios::binary);
    if (!file) return 0;
    zlib::izlibstream inflated(file, 1 << 20);
    std::vector<char> discard(1 << 20);
    const auto start = Clock::now();
    while (inflated.read(discard.data(), static_cast<std::streamsize>(discard.size())) || inflated.gcount() > 0) {
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A case's arguments: side, threads, budget in MiB.
struct PlacementCase {
    explicit PlacementCase(const benchmark::State& state)
        : input(fixture().input(int(state.range(0)))),
          threads(std::uint64_t(state.range(1))),
          budget(std::uint64_t(state.range(2)) * kMiB) {}

    // Places the case's input into the world (a folder, or an archive by its name).
    Measured place(benchmark::State& state, const fs::path& world) const {
        return measure([&] {
            if (kr_to_world_ex3(fixture().ctx.get(), input.string().c_str(), world.string().c_str(), 0, -4, 0,
                                threads, budget, 0, 1) != 1) {
                state.SkipWithError(kr_last_error(fixture().ctx.get()));
            }
        });
    }

    const fs::path& input;
    std::uint64_t threads;
    std::uint64_t budget;
};

void report(benchmark::State& state, const Measured& m, std::uint64_t budget) {
    state.counters["wall_s"] = m.wall;
    state.counters["cpu_s"] = m.cpu;
    state.counters["peak_rss_mib"] = m.peak_mib;
    state.counters["limit_rss_mib"] = m.before_mib + double(budget / kMiB) + 64;
}

// Inflating the input runs on one thread whatever the thread count, so it
// bounds every placement of a gzip file from below.
void report_inflate_floor(benchmark::State& state, const fs::path& input, double place_wall) {
    const double inflate = inflate_only(input);
    state.counters["inflate_only_s"] = inflate;
    state.counters["place_to_inflate"] = place_wall / inflate;
}

void BM_PlaceFolder(benchmark::State& state) {
    Fixture& f = fixture();
    const PlacementCase placement(state);
    for (auto _ : state) {
        const fs::path world = f.folder / korvel::platform::unique_name("world_");
        const Measured m = placement.place(state, world);
        state.SetIterationTime(m.wall);
        report(state, m, placement.budget);
        state.counters["compacted_mib"] = compacted_mib(world / "db");
        state.counters["db_mib"] = database_mib(world / "db");
        const Records records = read_records(world / "db");
        korvel::platform::remove_quietly(world);
        const fs::path raw_world = f.folder / korvel::platform::unique_name("raw_");
        double raw_compacted = 0;
        const double raw = write_raw(records, raw_world, raw_compacted);
        korvel::platform::remove_quietly(raw_world);
        state.counters["raw_leveldb_s"] = raw;
        state.counters["raw_compacted_mib"] = raw_compacted;
        state.counters["place_to_raw"] = m.wall / raw;
        report_inflate_floor(state, placement.input, m.wall);
    }
}

// The baselines are the folder placement and inflating the input alone.
void BM_PlaceArchive(benchmark::State& state) {
    Fixture& f = fixture();
    const PlacementCase placement(state);
    for (auto _ : state) {
        const fs::path world = f.folder / korvel::platform::unique_name("world_");
        const fs::path archive = f.folder / (korvel::platform::unique_name("world_") + ".mcworld");
        const Measured folder = placement.place(state, world);
        const Measured packed = placement.place(state, archive);
        state.SetIterationTime(packed.wall);
        report(state, packed, placement.budget);
        state.counters["folder_wall_s"] = folder.wall;
        state.counters["folder_cpu_s"] = folder.cpu;
        state.counters["archive_to_folder"] = packed.wall / folder.wall;
        state.counters["archive_mib"] = double(fs::file_size(archive)) / double(kMiB);
        korvel::platform::remove_quietly(world);
        korvel::platform::remove_quietly(archive);
        report_inflate_floor(state, placement.input, packed.wall);
    }
}

constexpr std::int64_t kDefaultBudgetMiB = kDefaultBudget / kMiB;

}  // namespace

BENCHMARK(BM_PlaceFolder)
    ->ArgNames({"side", "threads", "budget_mib"})
    ->Args({512, 0, kDefaultBudgetMiB})
    ->Args({512, 8, kDefaultBudgetMiB})
    ->Args({1024, 0, kDefaultBudgetMiB})
    ->Args({512, 0, 64})
    ->Args({1024, 0, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_PlaceArchive)
    ->ArgNames({"side", "threads", "budget_mib"})
    ->Args({512, 0, kDefaultBudgetMiB})
    ->Args({512, 8, kDefaultBudgetMiB})
    ->Args({1024, 1, kDefaultBudgetMiB})
    ->Args({1024, 2, kDefaultBudgetMiB})
    ->Args({1024, 4, kDefaultBudgetMiB})
    ->Args({1024, 8, kDefaultBudgetMiB})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
