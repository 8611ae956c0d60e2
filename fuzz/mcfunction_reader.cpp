// Feeds arbitrary bytes to the MCFunction reader on both parse paths and asks
// whatever reads for a column and, when the structure is small, its count.
// Failures are expected; crashes, hangs and runaway allocations are not.
// Inputs are read from memory; only one in 256 also goes through a file to the
// parallel path, whose pool threads cost more than the parse itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>

#include "formats/mcfunction/mcfunction_structure.hpp"
#include "fuzz_input_file.hpp"
#include "platform/diagnostics.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::PaletteInstall palette;
        palette.entries = {{0, korvel::BlockState{"minecraft:air", {}, 0}},
                           {1, korvel::BlockState{"minecraft:stone", {}, 0}},
                           {2, korvel::BlockState{"minecraft:unknown", {}, 0}}};
        palette.next_runtime_id = 10;
        r->install_palette(std::move(palette));
        korvel::RegistryTables tables;
        tables.legacy_ids["minecraft:wool"][0] = 1;
        tables.java_ids.emplace("minecraft:stone", 1);
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

// Only small structures: a column of a tall fill may take up to 1 GiB
// before the request bound stops it, which would starve the run.
void ask_for_blocks(const korvel::McFunctionStructure& structure) {
    const korvel::Size size = structure.size();
    if (size.y > 64 || size.x > 32 || size.z > 32 || structure.commands().size() > 64) return;
    const korvel::ChunkPos origin{0, 0};
    (void)structure.get_chunks(std::span(&origin, 1));
    (void)structure.count_non_air_blocks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::RuntimeRegistry& registry = fuzz_registry();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::McFunctionStructure single(registry);
    if (single.read_stream(in).ok) ask_for_blocks(single);
    if (size % 256 == 0) {
        const auto& path = korvel::fuzz::write_input_file("korvel_fuzz_mcfunction_", data, size);
        ::setenv(korvel::platform::kMcFunctionParseThreadsVariable, "2", 1);
        korvel::McFunctionStructure parallel(registry);
        (void)parallel.read(path);
        ::unsetenv(korvel::platform::kMcFunctionParseThreadsVariable);
    }
    return 0;
}
