#pragma once
// What the JSON block-list benchmarks share: a registry of 64 plain block names
// resolved once per program, their runtime ids in order, the names as a JSON
// list, no-op parses of a file and zlib of a text.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "noop_json_sax.hpp"

namespace korvel::bench {

constexpr int kNamedBlocks = 64;

inline std::string named_block(int index) { return "minecraft:bench_block_" + std::to_string(index); }

inline RuntimeRegistry& named_block_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        RegistryTables tables;
        for (int i = 0; i < kNamedBlocks; ++i) {
            const std::string name = named_block(i);
            tables.legacy_ids[name] = {{0, r->get_or_assign_runtime_id(BlockState{name, {}, 0})}};
        }
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

inline std::vector<std::uint32_t> named_block_ids() {
    std::vector<std::uint32_t> ids(kNamedBlocks);
    for (int i = 0; i < kNamedBlocks; ++i) ids[i] = *named_block_registry().find_legacy_runtime_id(named_block(i), 0);
    return ids;
}

// "name0","name1",... for a JSON list.
inline std::string quoted_named_blocks() {
    std::string text;
    for (int i = 0; i < kNamedBlocks; ++i) text += (i ? ",\"" : "\"") + named_block(i) + "\"";
    return text;
}

inline void no_op_parses(benchmark::State& state, const std::filesystem::path& file, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        std::ifstream in(file, std::ios::binary);
        NoOpSax sax;
        if (!nlohmann::json::sax_parse(in, &sax)) state.SkipWithError("SAX parse failed");
    }
}

inline std::string zlib_compressed(const std::string& text) {
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string packed(length, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(length);
    return packed;
}

}  // namespace korvel::bench
