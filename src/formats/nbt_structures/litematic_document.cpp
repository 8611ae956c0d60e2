/*
 * Reads an NBT stream once, front to back, and keeps the parts of it that describe Litematic
 * regions. run finds the root's Regions compound, walk_regions and walk_region descend to the
 * fields of each region, and the read methods turn one payload each into region data; other
 * payloads go to scanner_.skip_payload. Nothing is read twice, so each method must consume its
 * payload to the last byte, a compound's closing End included, before the next tag type is read.
 * Region records, palette entries and words are charged to the caller's KeptBytes, and regions
 * share palette texts through text_index.
 */
#include "formats/nbt_structures/litematic_document.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "blocks/state_text.hpp"
#include "formats/nbt_structures/litematic_scanner.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "formats/common/nbt_payload_skipper.hpp"
#include "nbt/endian_str.hpp"
#include "nbt/tag_compound.hpp"
#include "platform/memory_advice.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// Nesting depths of the payloads met on the way, for the skip limit.
constexpr int kRootChildDepth = 1;
constexpr int kRegionDepth = 2;
constexpr int kRegionChildDepth = 3;
constexpr int kElementDepth = 4;  // children of Position and Size, list elements
constexpr int kPaletteEntryChildDepth = 5;
constexpr int kPropertyDepth = 6;

// What a region holds besides its words, palette and tile entities, from its
// record here to its place in the structure's index and sweeps: a file of
// many tiny regions is bounded by their number.
constexpr std::uint64_t kRegionBytes = 1024;
// What one palette entry holds: its text's index here, then its runtime id,
// its water flag and the entity its block may give.
constexpr std::uint64_t kPaletteEntryBytes = 48;

// Narrowest type first. The whole table goes to read_integer because a coordinate may be stored in
// any of the integer types.
constexpr const char* kCoordinateMessages[4] = {"Error reading integer byte", "Error reading integer short",
                                                "Error reading integer int", "Error reading integer long"};

// Good for one walk: run moves the gathered document out at its end.
class DocumentWalk {
public:
    // reader_ refers to the reader inside scanner_, so scanner_ has to stay declared before it,
    // members being initialised in declaration order. The scanner gets the room left at this
    // moment, before the walk has counted anything.
    DocumentWalk(std::istream& in, KeptBytes& kept)
        : scanner_(in, kept.room()), reader_(scanner_.reader()), kept_(kept) {}

    LitematicDocument run();

private:
    void walk_regions();
    void walk_region(LitematicRegion& region);
    Size read_coordinates();
    void read_palette(LitematicRegion& region);
    std::string read_palette_entry();
    std::map<std::string, std::optional<std::string>> read_properties();
    std::optional<std::string> read_property_value(tag_type type);
    void read_words(LitematicRegion& region);
    void read_tile_entities(LitematicRegion& region);
    // Counts `bytes` more, or fails with the text `message` makes past the budget.
    template <typename Message>
    void hold(std::uint64_t bytes, Message&& message) {
        // Tested before adding, so a refused amount is never counted; an amount equal to the room
        // still passes. The message is a callable so that its text is built only on failure.
        if (bytes > kept_.room()) throw std::runtime_error(message());
        kept_.add(bytes);
    }
    std::uint32_t text_index(std::string text);

    LitematicNbtScanner scanner_;
    nbt::io::stream_reader& reader_;
    LitematicDocument document_;
    // The inverse of document_.palette_texts: each text with its position there.
    std::unordered_map<std::string, std::uint32_t> text_indices_;
    // The words and the tile entities read so far.
    KeptBytes& kept_;
};

// Reads count big-endian words into a buffer reserved for all of them, its
// huge pages asked for before it is filled (faulting a large region's words
// in 4 KiB pages cost more than inflating them); the pages are touched only
// as the words arrive, so a false count costs no memory. False on a short read.
bool read_big_endian_words(std::istream& in, std::vector<std::uint64_t>& words, std::size_t count) {
    // 64 KiB at a time: 20000 words arrive as pieces of 8192, 8192 and 3616.
    constexpr std::size_t kPieceWords = 8192;
    std::vector<std::uint64_t> reserved;
    // The full capacity is taken here so that the resizes below never reallocate, which would
    // leave the advised pages behind and copy the words.
    reserved.reserve(count);
    platform::advise_huge_pages(reserved.data(), count * sizeof(std::uint64_t));
    words.swap(reserved);
    while (words.size() < count) {
        const std::size_t at = words.size();
        const std::size_t n = std::min(kPieceWords, count - at);
        words.resize(at + n);
        char* bytes = reinterpret_cast<char*>(words.data() + at);
        if (!in.read(bytes, static_cast<std::streamsize>(n * sizeof(std::uint64_t)))) return false;
        // The bytes were read into the words' own storage, so each word is decoded from its eight
        // bytes and written back over them, with no second buffer.
        for (std::size_t i = 0; i < n; ++i)
            words[at + i] = endian::from_bytes<std::uint64_t>(bytes + i * sizeof(std::uint64_t), endian::big);
    }
    return true;
}

// The first child of a name counts; later ones of that name are skipped.
bool first_of_name(bool& seen) {
    // The name is marked even when the caller then refuses the tag's type, so a later tag of the
    // same name and the right type does not take its place.
    const bool first = !seen;
    seen = true;
    return first;
}

LitematicDocument DocumentWalk::run() {
    if (reader_.read_type(false) != tag_type::Compound) {
        // The stream is marked failed as well, so a caller that looks at its state sees the same
        // outcome as one that catches the exception.
        reader_.get_istr().setstate(std::ios::failbit);
        throw nbt::io::input_error("Tag is not a compound");
    }
    (void)reader_.read_string();
    // A child is its type, its name and its payload; End has neither name nor payload and closes
    // the compound, which is why it is accepted here but not for the root.
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        // regions_found doubles as the seen flag. If the first Regions is a list, it stays true
        // with regions_is_compound false, and a later compound of that name is skipped.
        if (name == "Regions" && first_of_name(document_.regions_found)) {
            document_.regions_is_compound = type == tag_type::Compound;
            if (document_.regions_is_compound) {
                walk_regions();
                continue;
            }
        }
        scanner_.skip_payload(type, kRootChildDepth);
    }
    // A member is not moved from implicitly on return; without the move the whole document, words
    // included, would be copied.
    return std::move(document_);
}

void DocumentWalk::walk_regions() {
    // The map finds repeated names and puts the regions in name order, whatever their order in the
    // stream.
    std::map<std::string, LitematicRegion> regions;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        std::string name = reader_.read_string();
        auto [slot, inserted] = regions.try_emplace(name, kept_);
        // Only a new name is charged, for example 1029 bytes for one of five characters. The
        // region is already in the map, so the number in the message includes the one that did not
        // fit.
        if (inserted) {
            hold(kRegionBytes + name.size(), [&] {
                return "Litematic Region 数量 " + std::to_string(regions.size()) + " 超过 soft_memory_budget (" +
                       std::to_string(kept_.limit()) + " bytes)";
            });
        }
        // A repeated name leaves the first region untouched. A new one that is not a compound
        // still gets a record, with is_compound false, so that the placing step can refuse the
        // document instead of missing the region.
        if (!inserted || type != tag_type::Compound) {
            if (inserted) slot->second.name = std::move(name);
            scanner_.skip_payload(type, kRegionDepth);
            continue;
        }
        slot->second.name = std::move(name);
        slot->second.is_compound = true;
        walk_region(slot->second);
    }
    document_.regions.reserve(regions.size());
    for (auto& [name, region] : regions) document_.regions.push_back(std::move(region));
}

void DocumentWalk::walk_region(LitematicRegion& region) {
    bool seen_position = false, seen_size = false, seen_palette = false, seen_words = false, seen_tiles = false;
    // A recognised field of the expected type is read, of another type marked and skipped.
    const auto take = [&](bool& seen, LitematicField& state, tag_type type, tag_type wanted) {
        if (!first_of_name(seen)) return false;
        state = type == wanted ? LitematicField::read : LitematicField::wrong_type;
        return type == wanted;
    };
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        // Takes the state of TileEntities, which is not recorded: of another type they are skipped
        // as if absent, while the other four fields are required later.
        LitematicField ignored = LitematicField::absent;
        // When take refuses a repeated or mistyped field, no later name matches either, so control
        // falls to the last branch, which skips the payload.
        if (name == "Position" && take(seen_position, region.position_state, type, tag_type::Compound)) {
            const Size read = read_coordinates();
            region.position = BlockPos{read.x, read.y, read.z};
        } else if (name == "Size" && take(seen_size, region.size_state, type, tag_type::Compound)) {
            region.size = read_coordinates();
        } else if (name == "BlockStatePalette" && take(seen_palette, region.palette_state, type, tag_type::List)) {
            read_palette(region);
        } else if (name == "BlockStates" && take(seen_words, region.words_state, type, tag_type::Long_Array)) {
            read_words(region);
        } else if (name == "TileEntities" && take(seen_tiles, ignored, type, tag_type::List)) {
            read_tile_entities(region);
        } else {
            scanner_.skip_payload(type, kRegionChildDepth);
        }
    }
}

// Serves both Position and Size, as the two have the same form.
Size DocumentWalk::read_coordinates() {
    Size position;
    bool seen_x = false, seen_y = false, seen_z = false;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        std::int32_t* axis = nullptr;
        if (name == "x" && first_of_name(seen_x)) axis = &position.x;
        if (name == "y" && first_of_name(seen_y)) axis = &position.y;
        if (name == "z" && first_of_name(seen_z)) axis = &position.z;
        // An axis of another type is skipped but stays marked: after x as a string, a second x of
        // 5 is skipped too and x remains 0.
        if (axis != nullptr && is_nbt_integer_type(type)) {
            *axis = scanner_.read_integer(type, kCoordinateMessages);
        } else {
            scanner_.skip_payload(type, kElementDepth);
        }
    }
    return position;
}

void DocumentWalk::read_palette(LitematicRegion& region) {
    const tag_type element = reader_.read_type(true);
    const std::int32_t count = scanner_.read_length("Error reading Litematic palette length");
    // Elements of type End have no payload, so whatever length is stated there is nothing to read.
    // The length itself had to be consumed first.
    if (element == tag_type::End) return;
    for (std::int32_t i = 0; i < count; ++i) {
        // Charged entry by entry, so a false length fails when the budget runs out and not through
        // one large allocation.
        hold(kPaletteEntryBytes, [] { return std::string("Litematic BlockStatePalette 超过 soft_memory_budget"); });
        if (element == tag_type::Compound) {
            region.palette.push_back(text_index(read_palette_entry()));
        } else {
            scanner_.skip_payload(element, kElementDepth);
            // A placeholder keeps the palette at its stated length, since the packed words refer
            // to entries by position.
            region.palette.push_back(text_index(std::string(kUnknownBlockName)));
        }
    }
}

// Makes a text such as minecraft:oak_log[axis=y]. It is joined after the loop because Properties
// may come before Name.
std::string DocumentWalk::read_palette_entry() {
    std::string text(kUnknownBlockName);
    std::map<std::string, std::optional<std::string>> properties;
    bool seen_name = false, seen_properties = false;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        if (name == "Name" && first_of_name(seen_name) && type == tag_type::String) {
            text = reader_.read_string();
        } else if (name == "Properties" && first_of_name(seen_properties) && type == tag_type::Compound) {
            properties = read_properties();
        } else {
            scanner_.skip_payload(type, kPaletteEntryChildDepth);
        }
    }
    if (properties.empty()) return text;
    text += '[';
    bool first = true;
    // The map yields keys in sorted order, so entries that list the same properties in different
    // orders give one text and share one index. A property without a value is left out together
    // with its comma.
    for (const auto& [key, value] : properties) {
        if (!value) continue;
        if (!first) text += ',';
        first = false;
        text += key;
        text += '=';
        text += *value;
    }
    text += ']';
    return text;
}

std::map<std::string, std::optional<std::string>> DocumentWalk::read_properties() {
    std::map<std::string, std::optional<std::string>> properties;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        std::string key = reader_.read_string();
        // A key whose value had an unusable type is present too, with an empty optional, so a
        // later duplicate does not replace it.
        if (properties.contains(key)) {
            scanner_.skip_payload(type, kPropertyDepth);
            continue;
        }
        properties.emplace(std::move(key), read_property_value(type));
    }
    return properties;
}

// Flags as the Java edition spells them, numbers in decimal, strings as they are.
std::optional<std::string> DocumentWalk::read_property_value(tag_type type) {
    switch (type) {
        case tag_type::Byte: return scanner_.read_int8("Error reading property byte") != 0 ? "true" : "false";
        case tag_type::Short: return std::to_string(scanner_.read_int16("Error reading property short"));
        case tag_type::Int: return std::to_string(scanner_.read_int32("Error reading property int"));
        case tag_type::Long: return std::to_string(scanner_.read_int64("Error reading property long"));
        case tag_type::String: return reader_.read_string();
        // The payload is still consumed, or the next property's type would be read from the middle
        // of it.
        default: scanner_.skip_payload(type, kPropertyDepth); return std::nullopt;
    }
}

void DocumentWalk::read_words(LitematicRegion& region) {
    const std::int32_t count = scanner_.read_length("Error reading length of tag_long_array");
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(std::uint64_t);
    // Checked before the buffer is reserved. Even 2147483647 words make 17179869176 bytes, so the
    // product does not wrap in 64 bits.
    if (bytes > kept_.room()) throw std::runtime_error("Litematic BlockStates 超过 soft_memory_budget");
    kept_.add(bytes);
    if (!read_big_endian_words(reader_.get_istr(), region.words, static_cast<std::size_t>(count)))
        fail_nbt_input(reader_.get_istr(), "Error reading contents of tag_long_array");
}

void DocumentWalk::read_tile_entities(LitematicRegion& region) {
    const tag_type element = reader_.read_type(true);
    const std::int32_t count = scanner_.read_length("Error reading Litematic TileEntities length");
    if (element == tag_type::End) return;
    for (std::int32_t i = 0; i < count; ++i) {
        if (element != tag_type::Compound) {
            scanner_.skip_payload(element, kElementDepth);
            continue;
        }
        // Unlike the other fields this needs a whole tag tree, because the compound is written out
        // again as little-endian bytes. The tree is freed at the end of each turn, so one at a
        // time is in memory.
        const std::unique_ptr<nbt::tag> tag = reader_.read_payload(tag_type::Compound);
        const auto& compound = static_cast<const nbt::tag_compound&>(*tag);
        const auto x = tag_as_int32(find_child_tag(compound, "x"));
        const auto y = tag_as_int32(find_child_tag(compound, "y"));
        const auto z = tag_as_int32(find_child_tag(compound, "z"));
        // Without all three coordinates there is no cell to file the entity under, and it is
        // dropped.
        if (x && y && z) region.tile_entities.set(BlockPos{*x, *y, *z}, nbt_to_le_bytes(compound));
    }
}

std::uint32_t DocumentWalk::text_index(std::string text) {
    // The size is taken before the push, so a new text gets the position it is about to fill:
    // texts A, B, A give 0, 1, 0 and two stored texts.
    auto [slot, inserted] = text_indices_.try_emplace(std::move(text), static_cast<std::uint32_t>(document_.palette_texts.size()));
    if (inserted) document_.palette_texts.push_back(slot->first);
    return slot->second;
}

}  // namespace

// What the walk has counted in kept stays counted after it returns; the walk takes nothing back.
LitematicDocument scan_litematic_document(std::istream& in, KeptBytes& kept) {
    return DocumentWalk(in, kept).run();
}

}  // namespace korvel
