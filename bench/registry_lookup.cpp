// Registry lookups sit on every block's path. Measures find_runtime_id by
// block state, find_java_runtime_id by Java-edition text and find_block_state
// by identifier over a palette of 20,000 states, single-threaded and from 8
// threads at once. Baselines in the same run: the same key building and hash
// lookups without any lock, under one exclusive mutex, which shows what the
// shared registry lock saves, and copying a whole held state out of a map.
#include <benchmark/benchmark.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "blocks/read_mostly_mutex.hpp"
#include "blocks/runtime_registry.hpp"

namespace {

using korvel::BlockState;
using korvel::BlockStatePropertyType;

constexpr std::uint32_t kPaletteSize = 20000;

BlockState palette_state(std::uint32_t i) {
    return BlockState{"minecraft:block_" + std::to_string(i / 16),
                      {{"facing", BlockStatePropertyType::string_value, std::to_string(i % 4)},
                       {"level", BlockStatePropertyType::int_value, std::to_string(i % 16)}},
                      (1 << 24) | (20 << 16)};
}

std::string java_text(std::uint32_t i) {
    return "minecraft:block_" + std::to_string(i / 16) + "[facing=" + std::to_string(i % 4) +
           ",level=" + std::to_string(i % 16) + "]";
}

struct Fixture {
    korvel::RuntimeRegistry registry;
    std::vector<BlockState> states;
    std::vector<std::string> texts;
    std::vector<std::string> loose_texts;  // same states, not in canonical form
    korvel::TextKeyMap<std::uint32_t> plain_versioned;
    korvel::TextKeyMap<std::uint32_t> plain_java;
    std::unordered_map<std::uint32_t, BlockState> plain_states;
    mutable korvel::ReadMostlyMutex states_lock;
    std::mutex exclusive;

    Fixture() {
        korvel::PaletteInstall palette;
        korvel::RegistryTables tables;
        palette.entries.push_back({0, BlockState{"minecraft:air", {}, 0}});
        for (std::uint32_t i = 1; i < kPaletteSize; ++i) {
            states.push_back(palette_state(i));
            texts.push_back(java_text(i));
            loose_texts.push_back(" Block_" + std::to_string(i / 16) + "[level=" + std::to_string(i % 16) +
                                  ", facing=" + std::to_string(i % 4) + "]");
            palette.entries.push_back({i, states.back()});
            tables.java_ids[korvel::canonical_state_text(texts.back())] = i;
            plain_versioned[korvel::block_state_versioned_key(states.back())] = i;
            plain_java[korvel::canonical_state_text(texts.back())] = i;
            plain_states[i] = states.back();
        }
        palette.next_runtime_id = kPaletteSize;
        registry.install_palette(std::move(palette));
        registry.install_tables(std::move(tables));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::size_t start_index(const benchmark::State& state) {
    return static_cast<std::size_t>(state.thread_index()) * 7919 % (kPaletteSize - 1);
}

void BM_find_runtime_id(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = start_index(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.find_runtime_id(f.states[i]));
        if (++i == f.states.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_find_java_runtime_id(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = start_index(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.find_java_runtime_id(f.texts[i]));
        if (++i == f.texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_find_java_runtime_id_loose_text(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = start_index(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.find_java_runtime_id(f.loose_texts[i]));
        if (++i == f.loose_texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline: the key work and hash lookup of find_runtime_id with no lock at all.
void BM_baseline_state_key_unlocked(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = start_index(state);
    for (auto _ : state) {
        BlockState copy = f.states[i];
        copy.name = korvel::normalize_block_name(copy.name);
        const std::string key = korvel::block_state_versioned_key(copy);
        benchmark::DoNotOptimize(f.plain_versioned.find(key));
        if (++i == f.states.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline: the same Java-edition lookup serialised on one exclusive mutex.
void BM_baseline_java_exclusive_mutex(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = start_index(state);
    for (auto _ : state) {
        const std::string key = korvel::canonical_state_text(f.loose_texts[i]);
        std::lock_guard lock(f.exclusive);
        benchmark::DoNotOptimize(f.plain_java.find(key));
        if (++i == f.loose_texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_find_block_state(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint32_t id = static_cast<std::uint32_t>(start_index(state)) + 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.find_block_state(id));
        if (++id == kPaletteSize) id = 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline: copying the state out of a map that holds whole states, as the
// registry once held them, under the same kind of shared lock.
void BM_baseline_block_state_copy(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint32_t id = static_cast<std::uint32_t>(start_index(state)) + 1;
    for (auto _ : state) {
        std::shared_lock lock(f.states_lock);
        const auto found = f.plain_states.find(id);
        std::optional<BlockState> copy;
        if (found != f.plain_states.end()) copy = found->second;
        benchmark::DoNotOptimize(copy);
        if (++id == kPaletteSize) id = 1;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_find_runtime_id)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_baseline_state_key_unlocked)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_find_java_runtime_id)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_find_java_runtime_id_loose_text)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_baseline_java_exclusive_mutex)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_find_block_state)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_baseline_block_state_copy)->Threads(1)->Threads(8)->UseRealTime();
