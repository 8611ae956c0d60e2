// Feeds arbitrary bytes to the GangBan reader. The first byte picks the
// layout: V1 to V7 read the rest as it is; one more choice deflates the rest
// first and reads it as V7, so the JSON passes see the bytes behind zlib.
// Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "fuzz_input_file.hpp"
#include "zlib_input.hpp"

namespace {

constexpr int kChoices = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int choice = data[0] % kChoices;
    const bool deflate_first = choice == kChoices - 1;
    const korvel::StructureId id =
        deflate_first ? korvel::kGangBanV7Id : static_cast<korvel::StructureId>(korvel::kGangBanV1Id + choice);
    korvel::GangBanStructure structure(korvel::fuzz::small_registry(), id);
    // A small budget, so that oversized entries are refused quickly.
    structure.set_soft_memory_budget(1 << 20);
    const std::string document = deflate_first ? korvel::fuzz::zlib_stream_of(data + 1, size - 1)
                                               : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    if (structure.read_bytes(document).ok) korvel::fuzz::ask_structure(structure, true);
    return 0;
}
