// Feeds arbitrary bytes to the BDS and NexusNP readers and asks whatever reads
// for its blocks. Failures are expected; crashes, hangs and runaway
// allocations are not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

#include "core/format_ids.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = new korvel::RuntimeRegistry();
    return *registry;
}

const std::filesystem::path& input_path() {
    static const std::filesystem::path path =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_msgpack_");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const korvel::StructureId id : {korvel::kBdsId, korvel::kNexusNpId}) {
        korvel::MsgpackStructure structure(fuzz_registry(), id);
        if (!structure.read(input_path()).ok) continue;
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        structure.set_offset(korvel::BlockPos{2'147'483'000, -100, -2'147'483'000});
        (void)structure.get_chunks_primary_layer(std::span(&origin, 1));
    }
    return 0;
}
