/*
 * Builds Litematic test documents as raw NBT bytes and reads structures back into flat block lists
 * that tests can compare. A LitematicDoc passes through litematic_document, which writes the root
 * and hands each RegionDoc to region; the result is uncompressed, so it has to be gzipped before
 * read_document. pack_bits supplies the block words, and make_small_registry the runtime ids and
 * Java states that the palette names refer to. all_blocks then flattens a structure in the same x,
 * z, y order that pack_bits input follows.
 */
#include "litematic/litematic_test_support.hpp"

#include <sstream>

#include "formats/common/whole_structure_chunks.hpp"
#include "nbt/io/stream_reader.hpp"
#include "support/small_registry.hpp"

namespace korvel::litematic_test {
namespace {

// NBT tag type numbers, written as the byte before a tag's name or as the element type of a list.
constexpr std::uint8_t kInt = 3, kLongArray = 12, kList = 9, kCompound = 10, kString = 8;

void coordinates(NbtBytes& nbt, const std::string& name, const std::array<std::int32_t, 3>& v) {
    nbt.tag(kCompound, name).tag(kInt, "x").i32(v[0]).tag(kInt, "y").i32(v[1]).tag(kInt, "z").i32(v[2]).end();
}

// Three outcomes: no replacement writes the standard tag, a callable replacement writes its own
// tag instead, and an optional holding an empty function writes nothing, so the field is absent.
void write_field(NbtBytes& nbt, const std::optional<Part>& replacement, const Part& standard) {
    if (!replacement) return standard(nbt);
    if (*replacement) (*replacement)(nbt);
}

void region(NbtBytes& nbt, const RegionDoc& r) {
    nbt.tag(kCompound, r.name);
    write_field(nbt, r.position_tag, [&](NbtBytes& n) { coordinates(n, "Position", r.position); });
    write_field(nbt, r.size_tag, [&](NbtBytes& n) { coordinates(n, "Size", r.size); });
    write_field(nbt, r.palette_tag, [&](NbtBytes& n) {
        // List elements carry no type or name of their own: after the element type and the count
        // come the bare children of each compound, closed by its end tag. Entries must therefore
        // leave their compound open.
        n.tag(kList, "BlockStatePalette").u8(kCompound).i32(static_cast<std::int32_t>(r.palette.size()));
        for (const Part& e : r.palette) {
            e(n);
            n.end();
        }
    });
    write_field(nbt, r.words_tag, [&](NbtBytes& n) {
        // The length counts 64-bit words, not bytes or blocks. It follows the vector, not the
        // region's size, so a test can give a region too few or too many words.
        n.tag(kLongArray, "BlockStates").i32(static_cast<std::int32_t>(r.words.size()));
        for (const std::uint64_t w : r.words) n.i64(static_cast<std::int64_t>(w));
    });
    nbt.tag(kList, "TileEntities").u8(kCompound).i32(static_cast<std::int32_t>(r.tile_entities.size()));
    for (const Part& t : r.tile_entities) {
        t(nbt);
        nbt.end();
    }
    // Runs while the region's compound is still open, so the extra tags become siblings of the
    // standard ones.
    if (r.extra) r.extra(nbt);
    nbt.end();
}

}  // namespace

// The returned function holds copies of the name and properties, so it may outlive the arguments.
// It writes no end tag for the palette compound itself; region adds that.
Part entry(const std::string& name, const std::vector<std::pair<std::string, std::string>>& properties) {
    return [=](NbtBytes& n) {
        n.tag(kString, "Name").text(name);
        if (properties.empty()) return;
        n.tag(kCompound, "Properties");
        for (const auto& [key, value] : properties) n.tag(kString, key).text(value);
        n.end();
    };
}

std::string litematic_document(const LitematicDoc& doc) {
    NbtBytes nbt;
    nbt.tag(kCompound, "Test").tag(kInt, "Version").i32(6);
    if (doc.root_extra) doc.root_extra(nbt);
    write_field(nbt, doc.regions_tag, [&](NbtBytes& n) {
        n.tag(kCompound, "Regions");
        for (const RegionDoc& r : doc.regions) region(n, r);
        n.end();
    });
    nbt.end();
    return nbt.bytes();
}

std::vector<std::uint64_t> pack_bits(const std::vector<std::uint32_t>& indices, unsigned bits) {
    // Rounds up to whole words: 34 indices of 5 bits are 170 bits, and (170 + 63) / 64 gives 3
    // words.
    std::vector<std::uint64_t> words((indices.size() * bits + 63) / 64, 0);
    for (std::size_t i = 0; i < indices.size(); ++i)
        for (unsigned b = 0; b < bits; ++b)
            if ((indices[i] >> b) & 1u) {
                // Entries may straddle two words: at 5 bits, entry 12 starts at bit 60, so its
                // fifth bit is bit 64, the lowest of word 1.
                const std::size_t bit = i * bits + b;
                words[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
    return words;
}

// The tables link each Java text to a runtime id and that id to a Java state. Ids without a Java
// state, such as 999, stay free for tests of the air fallback.
std::unique_ptr<RuntimeRegistry> make_small_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kDirt, plain_state("minecraft:dirt")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kDoor, plain_state("minecraft:wooden_door")}};
    for (std::uint32_t n = 0; n < 40; ++n)
        wanted.states.push_back({kFirstNumbered + n, BlockState{"minecraft:block_" + std::to_string(n), {}, 0}});
    wanted.air = kAir;
    // Lies above the fixed ids, the highest of which is 139, so ids assigned later cannot collide
    // with them.
    wanted.next_runtime_id = 1000;
    const auto add_java = [&](const std::string& text, std::uint32_t id, BlockState state) {
        wanted.tables.java_ids.emplace(text, id);
        wanted.tables.java_state_ids.emplace(text, id);
        wanted.tables.java_states_by_id[id] = std::move(state);
    };
    add_java("minecraft:air", kAir, plain_state("minecraft:air"));
    add_java("minecraft:stone", kStone, plain_state("minecraft:stone"));
    // The Java state lacks its namespace on purpose of the writer test, which expects
    // minecraft:dirt in the palette.
    add_java("minecraft:dirt", kDirt, plain_state("dirt"));
    add_java("minecraft:glass", kGlass, plain_state("minecraft:glass"));
    add_java(kDoorText, kDoor,
             BlockState{"minecraft:oak_door",
                        {{"open", BlockStatePropertyType::byte_value, "1"},
                         {"facing", BlockStatePropertyType::string_value, "north"},
                         {"powered", BlockStatePropertyType::byte_value, "0"}},
                        0});
    for (std::uint32_t n = 0; n < 40; ++n) {
        const std::string name = "minecraft:block_" + std::to_string(n);
        add_java(name, kFirstNumbered + n, BlockState{name, {}, 0});
    }
    return testkit::build_small_registry(std::move(wanted));
}

Result<void> read_document(LitematicStructure& structure, const std::string& gzipped) {
    std::istringstream in(gzipped, std::ios::binary);
    return structure.read_stream(in);
}

// Returns an empty list when the chunks cannot be had, so callers that compare two results should
// also check the length or the read. Positions without a chunk or subchunk count as air.
std::vector<std::uint32_t> all_blocks(const IStructure& structure, std::uint32_t air) {
    const Size size = structure.size();
    const Result<ChunkDataMap> chunks = structure.get_chunks(whole_structure_chunk_positions(size));
    std::vector<std::uint32_t> blocks;
    if (!chunks.ok) return blocks;
    for (std::int32_t y = 0; y < size.y; ++y)
        for (std::int32_t z = 0; z < size.z; ++z)
            for (std::int32_t x = 0; x < size.x; ++x) {
                std::uint32_t id = air;
                const auto chunk = chunks.value.find(ChunkPos{x / 16, z / 16});
                // The key is shifted by the world floor offset while the index inside the subchunk
                // uses y itself; the two agree as long as that offset is a multiple of 16.
                const auto key = static_cast<std::int32_t>(floor_div16(y - kWorldFloorOffset));
                if (chunk != chunks.value.end()) {
                    const auto sub = chunk->second.subchunks.find(key);
                    if (sub != chunk->second.subchunks.end())
                        id = sub->second.layers[0][frame_layer_index(x % 16, static_cast<std::uint32_t>(floor_mod16(y)), z % 16)];
                }
                blocks.push_back(id);
            }
    return blocks;
}

nbt::tag_compound le_compound(const std::string& bytes) {
    std::istringstream input(bytes, std::ios::binary);
    return std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second);
}

}  // namespace korvel::litematic_test
