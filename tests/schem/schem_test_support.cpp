/*
 * Builds in-memory inputs for the schematic tests and runs budgeted reads on them. Block indices
 * become varint bytes, which a document builder wraps in uncompressed NBT; the caller gzips that
 * before a read. The registry maker supplies the four blocks such documents can name.
 */
#include "schem/schem_test_support.hpp"
#include "support/small_registry.hpp"

namespace korvel::schem_test {

SchematicRead read_schematic_within(RuntimeRegistry& registry, const std::filesystem::path& file, std::uint64_t budget) {
    auto structure = std::make_unique<SchematicStructure>(registry);
    // Set before the read, so the limit already holds while the file is parsed.
    structure->set_soft_memory_budget(budget);
    Result<void> outcome = structure->read(file);
    return SchematicRead{std::move(structure), std::move(outcome)};
}

std::vector<std::uint8_t> varints(const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values) {
        while (v >= 0x80) {
            // The cast keeps the low eight bits: 300 (0x12C) gives 0xAC, then the shift leaves 2,
            // written as 0x02.
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::string schem_document(const SchemDoc& doc) {
    NbtBytes nbt;
    nbt.tag(10, "Schematic").tag(3, "Version").i32(doc.nested ? 3 : 2);
    nbt.tag(2, "Width").i16(static_cast<std::int16_t>(doc.width));
    nbt.tag(2, "Height").i16(static_cast<std::int16_t>(doc.height));
    nbt.tag(2, "Length").i16(static_cast<std::int16_t>(doc.length));
    // Copied in unchecked, so these must be whole tags; a stray end tag would close Blocks early.
    if (doc.nested) nbt.tag(10, "Blocks").raw(std::vector<std::uint8_t>(doc.blocks_tags.begin(), doc.blocks_tags.end()));
    nbt.tag(10, "Palette");
    for (const auto& [text, index] : doc.palette) nbt.tag(3, text).i32(index);
    nbt.end();
    // The length counts bytes, not cells: an index of 128 or more takes several.
    nbt.tag(7, doc.nested ? "Data" : "BlockData").i32(static_cast<std::int32_t>(doc.block_data.size())).raw(doc.block_data);
    // Closes Blocks, which only the nested layout opened; the next end closes the root.
    if (doc.nested) nbt.end();
    nbt.end();
    return nbt.bytes();
}

std::unique_ptr<RuntimeRegistry> make_small_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kDirt, plain_state("minecraft:dirt")},
                   {kGlass, plain_state("minecraft:glass")}};
    wanted.air = kAir;
    const std::pair<const char*, std::uint32_t> java[] = {
        {"minecraft:air", kAir}, {"minecraft:stone", kStone}, {"minecraft:dirt", kDirt}, {"minecraft:glass", kGlass}};
    for (const auto& [name, id] : java) {
        wanted.tables.java_ids.emplace(name, id);
        wanted.tables.java_default_ids.emplace(name, id);
    }
    // Indexed by block id * 256 + data, so glass (20, 0) sits at 5120. The reverse pairs in
    // schematic_blocks must agree.
    wanted.tables.schematic_ids[0] = kAir;
    wanted.tables.schematic_ids[1 * 256] = kStone;
    wanted.tables.schematic_ids[3 * 256] = kDirt;
    wanted.tables.schematic_ids[20 * 256] = kGlass;
    wanted.tables.schematic_loaded = true;
    wanted.tables.schematic_blocks = {{kStone, {1, 0}}, {kDirt, {3, 0}}, {kGlass, {20, 0}}};
    return testkit::build_small_registry(std::move(wanted));
}

}  // namespace korvel::schem_test
