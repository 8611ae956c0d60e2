// Feeds arbitrary bytes to the BDS and NexusNP readers and asks whatever reads
// for its blocks. Failures are expected; crashes, hangs and runaway
// allocations are not. Inputs are read from memory: a file per input costs
// more than the read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "core/format_ids.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const korvel::StructureId id : {korvel::kBdsId, korvel::kNexusNpId}) {
        std::istringstream input(bytes, std::ios::binary);
        korvel::MsgpackStructure structure(korvel::fuzz::empty_registry(), id);
        if (!structure.read_stream(input).ok) continue;
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        structure.set_offset(korvel::BlockPos{2'147'483'000, -100, -2'147'483'000});
        (void)structure.get_chunks_primary_layer(std::span(&origin, 1));
    }
    return 0;
}
