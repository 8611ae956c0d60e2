// Feeds arbitrary bytes to the MCFunction reader on both parse paths and asks
// whatever reads for a column and, when the structure is small, its count.
// Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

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

const std::filesystem::path& input_path() {
    static const std::filesystem::path path =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_mcfunction_");
    return path;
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
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    korvel::RuntimeRegistry& registry = fuzz_registry();
    korvel::McFunctionStructure single(registry);
    if (single.read(input_path()).ok) ask_for_blocks(single);
    // Every fourth input also through the parallel path; its pool costs threads.
    if (size % 4 == 0) {
        ::setenv(korvel::kMcFunctionParseThreadsVariable, "2", 1);
        korvel::McFunctionStructure parallel(registry);
        (void)parallel.read(input_path());
        ::unsetenv(korvel::kMcFunctionParseThreadsVariable);
    }
    return 0;
}
