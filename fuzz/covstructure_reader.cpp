// Feeds arbitrary bytes to the CovStructure reader and asks whatever reads for
// its blocks. Failures are expected; crashes, hangs and runaway allocations
// are not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

#include "formats/community/covstructure_reader.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = new korvel::RuntimeRegistry();
    return *registry;
}

const std::filesystem::path& input_path() {
    static const std::filesystem::path path =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_covstructure_");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    korvel::CovStructureReader reader(fuzz_registry());
    if (!reader.read(input_path()).ok) return 0;
    (void)reader.count_non_air_blocks();
    const korvel::ChunkPos origin{0, 0};
    (void)reader.get_chunks(std::span(&origin, 1));
    return 0;
}
