// Feeds arbitrary bytes to the BDS and NexusNP readers and asks whatever reads
// for its blocks. Failures are expected; crashes, hangs and runaway
// allocations are not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/format_ids.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = korvel::fuzz::write_input_file("korvel_fuzz_msgpack_", data, size);
    for (const korvel::StructureId id : {korvel::kBdsId, korvel::kNexusNpId}) {
        korvel::MsgpackStructure structure(korvel::fuzz::empty_registry(), id);
        if (!structure.read(path).ok) continue;
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        structure.set_offset(korvel::BlockPos{2'147'483'000, -100, -2'147'483'000});
        (void)structure.get_chunks_primary_layer(std::span(&origin, 1));
    }
    return 0;
}
