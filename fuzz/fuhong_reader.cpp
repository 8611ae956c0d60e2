// Feeds arbitrary bytes to the FuHong reader. The first byte picks the layout:
// versions 1 to 5 read the rest as it is; one more choice deflates the rest
// first and reads it as a V5 payload, so the rune decipher sees the bytes.
// Failures are expected; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "zlib_input.hpp"

namespace {

korvel::RuntimeRegistry& fuzz_registry() {
    static korvel::RuntimeRegistry* registry = [] {
        auto* r = new korvel::RuntimeRegistry();
        const auto stone = r->get_or_assign_runtime_id(korvel::BlockState{"minecraft:stone", {}, 0});
        (void)r->get_or_assign_runtime_id(korvel::BlockState{
            "minecraft:stone_slab", {{"top_slot_bit", korvel::BlockStatePropertyType::byte_value, "1"}}, 0});
        korvel::RegistryTables tables;
        tables.legacy_ids["minecraft:stone"] = {{0, stone}};
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int choice = data[0] % 6;
    const korvel::StructureId id = choice == 5 ? korvel::kFuHongV5Id : static_cast<korvel::StructureId>(korvel::kFuHongV1Id + choice);
    korvel::FuHongStructure structure(fuzz_registry(), id);
    // A small budget, so that oversized elements are refused quickly.
    structure.set_soft_memory_budget(1 << 20);
    // Read from memory: opening files would cost more than most reads.
    const std::string document = choice == 5 ? korvel::fuzz::zlib_stream_of(data + 1, size - 1)
                                             : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    if (structure.read_bytes(document).ok) {
        const korvel::ChunkPos origin{0, 0};
        (void)structure.get_chunks(std::span(&origin, 1));
        (void)structure.get_block_entities(std::span(&origin, 1));
    }
    return 0;
}
