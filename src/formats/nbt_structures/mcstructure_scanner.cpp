/*
 * Walks a little-endian MCStructure document once and fills the caller's content with its size,
 * two index layers, palette runtime ids and block entity bytes, building trees only for single
 * palette entries and block entities. A method that reads a tag starts after the tag's name and,
 * on success, consumes its whole payload, leaving the stream at the next tag. Members may come in
 * any order, so the walk records what it met and completeness is checked at the end. Only then do
 * old skulls become heads, which needs cells, palette and entities together.
 */
#include "formats/nbt_structures/mcstructure_scanner.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "blocks/old_skull_heads.hpp"
#include "core/kept_bytes.hpp"
#include "formats/nbt_structures/mcstructure_palette_entry.hpp"
#include "formats/common/nbt_payload_skipper.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tree_footprint.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

constexpr const char* kMcStructureTruncated = "Unexpected end of MCStructure NBT payload";

// The tag type matters only for a negative length, where a list gets its own message; faults
// without a case read as truncation.
const char* mcstructure_skip_message(NbtSkipFault fault, tag_type type) {
    switch (fault) {
        case NbtSkipFault::negative_length:
            return type == tag_type::List ? "Invalid MCStructure list length" : "Invalid MCStructure NBT payload length";
        case NbtSkipFault::too_deep: return "Too deeply nested";
        case NbtSkipFault::unknown_type: return "Invalid MCStructure NBT payload type";
        default: return kMcStructureTruncated;
    }
}

// Skipped tags are bounded as deep as the NBT library bounds parsed ones.
constexpr NbtSkipRules kMcStructureSkipRules{nbt::io::stream_reader::max_depth, mcstructure_skip_message};

// Nesting levels of the payloads the walk passes through, counted as the NBT
// library counts them (the root compound is level 1), so a skipped tag is
// bounded as deep as a parsed one.
constexpr int kRootChildLevel = 2;
constexpr int kStructureChildLevel = 3;
constexpr int kPaletteChildLevel = 4;
constexpr int kDefaultChildLevel = 5;
// The list counts as a level too: root 1, structure 2, palette 3, default 4, block_palette 5, so
// its elements stand at 6.
constexpr int kBlockPaletteElementLevel = 6;
constexpr int kPositionDataChildLevel = 6;
constexpr int kPositionEntryChildLevel = 7;

// A multiple of 1, 2, 4 and 8, so a full piece never splits a value.
constexpr std::size_t kScanPieceBytes = 65536;

// NBT numbers byte, short, int and long 1 to 4. End is 0, so a list with End elements is not an
// integer list even when it is empty.
bool is_integer_type(std::int8_t type) { return type >= 1 && type <= 4; }

// Callers check is_integer_type first; the default is right for longs only because of that.
std::size_t integer_width(tag_type type) {
    switch (type) {
        case tag_type::Byte: return 1;
        case tag_type::Short: return 2;
        case tag_type::Int: return 4;
        default: return 8;
    }
}

// Bytes and shorts sign-extended; a long keeps its low 32 bits.
template <class T>
std::int32_t decode_integer(const char* bytes) {
    const T value = endian::from_bytes<T>(bytes, endian::little);
    // Widening to 64 bits first extends the sign: the byte 0xFF becomes -1, then all ones, and
    // comes out as -1 again. A long of 4294967301 (2^32 + 5) comes out as 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

template <class T>
void append_decoded(BlockIndexLayer& layer, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) layer.append(decode_integer<T>(bytes + i * sizeof(T)));
}

// What one stored block entity takes: its node in the map with its bucket, and its bytes.
std::uint64_t kept_entity_bytes(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint64_t kNodeBytes =
        nbt::allocation_bytes(sizeof(void*) + sizeof(std::pair<const std::int32_t, std::vector<std::uint8_t>>)) +
        sizeof(void*);
    // Capacity is counted, not size, because that is what the vector has allocated.
    return kNodeBytes + nbt::storage_bytes(bytes.capacity(), 1);
}

// Serves one document: the flags below are set during the walk and are not reset by scan(). The
// stream, registry and content are borrowed and must outlive the scanner.
class McStructureScanner {
public:
    McStructureScanner(std::istream& in, RuntimeRegistry& registry, McStructureContent& content,
                       std::uint64_t max_tree_bytes)
        : reader_(in, endian::little, max_tree_bytes),
          registry_(registry),
          content_(content),
          max_tree_bytes_(max_tree_bytes) {
        // The same number bounds two things separately: it is handed to the reader, and it limits
        // the sum of the stored block entities.
        kept_entities_.set_limit(max_tree_bytes);
    }

    Result<void> scan();

private:
    Result<void> walk_root();
    Result<void> check_document() const;
    Result<void> read_size();
    Result<void> read_structure();
    Result<void> read_block_indices();
    Result<void> read_layer(BlockIndexLayer& layer);
    void append_integers(BlockIndexLayer& layer, tag_type type, std::int32_t count);
    Result<void> read_palette();
    Result<void> read_default_palette();
    Result<void> read_block_palette();
    void read_block_position_data();
    void read_position_entry(std::int32_t index);
    void give_old_skulls_their_heads();

    std::int8_t read_type_byte();
    std::int32_t read_int32();
    std::int32_t read_integer(tag_type type);
    // The level is that of the skipped tag itself, not of its parent; passing the parent's would
    // allow one level more than for parsed tags.
    void skip(tag_type type, int level) { skip_nbt_payload(reader_, type, level, kMcStructureSkipRules); }

    nbt::io::stream_reader reader_;
    RuntimeRegistry& registry_;
    McStructureContent& content_;
    std::uint64_t max_tree_bytes_ = 0;
    // Stands in for palette elements that are not compounds; scan() sets it before the walk, which
    // may need it.
    std::uint32_t unknown_runtime_id_ = 0;
    // The palette entries named minecraft:skull: heads saved before 1.21.40.
    std::unordered_set<std::int32_t> old_skull_entries_;
    // What the stored block entities take, within the budget.
    KeptBytes kept_entities_{"block entities"};
    // What the walk has met, for check_document to judge afterwards. The last two describe the
    // latest palette only, since read_palette resets them.
    bool size_read_ = false;
    bool structure_walked_ = false;
    bool block_indices_read_ = false;
    bool palette_entered_ = false;
    bool default_present_ = false;
    bool block_palette_read_ = false;
};

Result<void> McStructureScanner::scan() {
    // The walk appends to or replaces what content holds, so results of an earlier scan must go
    // first; a tag absent from this document would otherwise leave old data in place.
    content_.primary_indices.clear();
    content_.secondary_indices.clear();
    content_.palette_runtime_ids.clear();
    content_.block_entity_bytes.clear();
    // The type is read before the name, and the name is read only when the type is a compound.
    if (reader_.read_type(false) != tag_type::Compound || !reader_.read_string().empty())
        return make_error("MCStructure 根标签名称必须为空");
    const auto unknown = registry_.find_runtime_id_by_name("minecraft:unknown", {});
    // Looked up by name first, so that an id is assigned only when the registry has none for it.
    unknown_runtime_id_ = unknown ? *unknown : registry_.get_or_assign_runtime_id(BlockState{"minecraft:unknown", {}, 0});
    Result<void> walked = walk_root();
    if (!walked.ok) return walked;
    Result<void> checked = check_document();
    // Waits for a complete document: the block entities may precede the palette or the indices in
    // the file, so a skull cannot be settled when its entity is read.
    if (checked.ok) give_old_skulls_their_heads();
    return checked;
}

// An old skull with a Skull entity is the head the entity names: its cell
// takes a palette entry of that head, added once for each head and facing.
void McStructureScanner::give_old_skulls_their_heads() {
    if (old_skull_entries_.empty()) return;
    std::vector<std::uint32_t>& palette = content_.palette_runtime_ids;
    BlockIndexLayer& cells = content_.primary_indices;
    // Maps a head's runtime id to the palette entry added for it. With 5 entries in the palette,
    // the first head gets entry 5, and each later skull resolving to the same id reuses 5.
    std::unordered_map<std::uint32_t, std::int32_t> head_entries;
    for (const auto& [index, bytes] : content_.block_entity_bytes) {
        // Position keys are stored without being checked against the structure, so a negative or
        // too large one is dropped here before it can index the layer.
        if (index < 0 || static_cast<std::size_t>(index) >= cells.size()) continue;
        const std::int32_t entry = cells.at(static_cast<std::size_t>(index));
        // The set holds palette indices that read_block_palette filled, so an entry found in it is
        // a valid index below. Index values themselves are not checked against the palette
        // elsewhere in the scan, and this test also turns away -1.
        if (!old_skull_entries_.contains(entry)) continue;
        const std::optional<std::uint32_t> head =
            head_of_old_skull(registry_, palette[static_cast<std::size_t>(entry)], bytes, max_tree_bytes_);
        // Without a head the cell keeps its old skull entry.
        if (!head) continue;
        // The size is taken before the push, so it is the index the new head will have.
        const auto [slot, added] = head_entries.try_emplace(*head, static_cast<std::int32_t>(palette.size()));
        if (added) palette.push_back(*head);
        // Only this cell changes. The skull's own palette entry stays, because other cells may
        // still use it.
        cells.set(static_cast<std::size_t>(index), slot->second);
    }
}

Result<void> McStructureScanner::walk_root() {
    // Passing true lets End through, which closes the compound; the other walks below end the same
    // way.
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        Result<void> handled = make_ok();
        if (name == "size" && type == tag_type::List) {
            handled = read_size();
        } else if (name == "structure" && type == tag_type::Compound) {
            handled = read_structure();
        } else {
            // A known name with the wrong type is skipped like an unknown one, so it shows up
            // later as a missing member.
            skip(type, kRootChildLevel);
        }
        if (!handled.ok) return handled;
    }
    return make_ok();
}

Result<void> McStructureScanner::check_document() const {
    if (!size_read_ || !structure_walked_ || !block_indices_read_ || !palette_entered_)
        return make_error("MCStructure 缺少 size、structure、block_indices 或 palette");
    const auto volume = static_cast<std::uint64_t>(saturating_volume(content_.base_size));
    // Both layers need one value for each cell: a size of 2, 3, 4 takes 24 in each, and a second
    // layer without blocks must still be written out in full. The test waits until here because
    // size may follow structure in the file.
    if (content_.primary_indices.size() != volume || content_.secondary_indices.size() != volume)
        return make_error("MCStructure block_indices 长度与 size 不一致");
    if (!default_present_) return make_error("MCStructure 缺少默认 palette");
    if (!block_palette_read_) return make_error("MCStructure 缺少 block_palette");
    return make_ok();
}

Result<void> McStructureScanner::read_size() {
    const std::int8_t element = read_type_byte();
    const std::int32_t count = read_int32();
    // Three axes are needed; a longer list is accepted up to 1024 values.
    if (count < 3 || count > 1024 || !is_integer_type(element)) return make_error("MCStructure size 格式无效");
    std::array<std::int32_t, 3> axes{};
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t value = read_integer(static_cast<tag_type>(element));
        // Values past the third are read and dropped, to bring the stream to the next tag.
        if (i < 3) axes[static_cast<std::size_t>(i)] = value;
    }
    content_.base_size = Size{axes[0], axes[1], axes[2]};
    size_read_ = true;
    if (axes[0] <= 0 || axes[1] <= 0 || axes[2] <= 0) return make_error("MCStructure size 无效");
    return make_ok();
}

Result<void> McStructureScanner::read_structure() {
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        Result<void> handled = make_ok();
        if (name == "block_indices" && type == tag_type::List) {
            handled = read_block_indices();
        } else if (name == "palette" && type == tag_type::Compound) {
            handled = read_palette();
        } else {
            skip(type, kStructureChildLevel);
        }
        if (!handled.ok) return handled;
    }
    // Set at the closing End even for an empty structure, whose missing members check_document
    // then reports.
    structure_walked_ = true;
    return make_ok();
}

Result<void> McStructureScanner::read_block_indices() {
    const std::int8_t element = read_type_byte();
    // A list payload is an element type, a count and the elements. Here the elements are lists, so
    // each layer brings a type and count of its own, and the two layers may differ in integer
    // width.
    if (element != static_cast<std::int8_t>(tag_type::List)) return make_error("MCStructure block_indices 格式无效");
    if (read_int32() != 2) return make_error("MCStructure block_indices 层数无效");
    for (BlockIndexLayer* layer : {&content_.primary_indices, &content_.secondary_indices}) {
        Result<void> read = read_layer(*layer);
        if (!read.ok) return read;
    }
    block_indices_read_ = true;
    return make_ok();
}

Result<void> McStructureScanner::read_layer(BlockIndexLayer& layer) {
    const std::int8_t element = read_type_byte();
    if (!is_integer_type(element)) return make_error("MCStructure block index 不是整数列表");
    const std::int32_t count = read_int32();
    if (count < 0) return make_error("MCStructure block index 数量无效");
    // A repeated block_indices replaces the earlier values instead of adding to them.
    layer.clear();
    append_integers(layer, static_cast<tag_type>(element), count);
    return make_ok();
}

// The layer grows as the values arrive, so a false count costs no memory.
void McStructureScanner::append_integers(BlockIndexLayer& layer, tag_type type, std::int32_t count) {
    std::istream& in = reader_.get_istr();
    const std::size_t width = integer_width(type);
    std::array<char, kScanPieceBytes> piece;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > 0) {
        // Ints come 16384 to a piece, so 20000 of them take two reads, of 16384 and 3616 values.
        const std::size_t values = std::min(remaining, kScanPieceBytes / width);
        const auto bytes = static_cast<std::streamsize>(values * width);
        in.read(piece.data(), bytes);
        // The decoding below relies on this call not returning, as the rest of the piece would
        // hold stale bytes.
        if (in.gcount() != bytes) fail_nbt_input(in, kMcStructureTruncated);
        switch (type) {
            case tag_type::Byte: append_decoded<std::int8_t>(layer, piece.data(), values); break;
            case tag_type::Short: append_decoded<std::int16_t>(layer, piece.data(), values); break;
            case tag_type::Int: append_decoded<std::int32_t>(layer, piece.data(), values); break;
            default: append_decoded<std::int64_t>(layer, piece.data(), values); break;
        }
        remaining -= values;
    }
}

Result<void> McStructureScanner::read_palette() {
    // A repeated palette replaces the former one entirely, so ids, skull entries, entities and
    // their byte count are reset together; keeping one of them would tie it to the wrong palette.
    palette_entered_ = true;
    default_present_ = false;
    block_palette_read_ = false;
    content_.palette_runtime_ids.clear();
    old_skull_entries_.clear();
    content_.block_entity_bytes.clear();
    kept_entities_.clear();
    bool default_seen = false;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        // Only the first member named default counts, whatever its type. If that one is a list, a
        // later compound of the same name is skipped and default_present_ stays false.
        const bool first_default = name == "default" && !default_seen;
        if (name == "default") default_seen = true;
        if (first_default && type == tag_type::Compound) {
            Result<void> read = read_default_palette();
            if (!read.ok) return read;
        } else {
            skip(type, kPaletteChildLevel);
        }
    }
    return make_ok();
}

Result<void> McStructureScanner::read_default_palette() {
    default_present_ = true;
    bool block_palette_seen = false;
    bool position_data_seen = false;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        // As with default, the first of each name decides, even when it has the wrong type and is
        // skipped; the seen marks must therefore be updated before the type is looked at.
        const bool first_block_palette = name == "block_palette" && !block_palette_seen;
        const bool first_position_data = name == "block_position_data" && !position_data_seen;
        block_palette_seen = block_palette_seen || name == "block_palette";
        position_data_seen = position_data_seen || name == "block_position_data";
        if (first_block_palette && type == tag_type::List) {
            Result<void> read = read_block_palette();
            if (!read.ok) return read;
        } else if (first_position_data && type == tag_type::Compound) {
            read_block_position_data();
        } else {
            skip(type, kDefaultChildLevel);
        }
    }
    return make_ok();
}

// The palette grows as its entries arrive, so a false count costs no memory.
Result<void> McStructureScanner::read_block_palette() {
    const auto element = static_cast<tag_type>(read_type_byte());
    const std::int32_t count = read_int32();
    if (count < 0) return make_error("MCStructure block_palette 数量无效");
    content_.palette_runtime_ids.clear();
    old_skull_entries_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        if (element == tag_type::Compound) {
            // One entry's tree lives only for this pass of the loop.
            const auto entry = reader_.read_payload(tag_type::Compound);
            const auto& compound = entry->as<nbt::tag_compound>();
            const Result<std::uint32_t> id = resolve_palette_entry(registry_, compound);
            if (!id.ok) return make_error("MCStructure block_palette: " + id.error);
            const std::string* name = string_member(compound, "name");
            // The name is taken from the file's own compound, since the resolved id need not show
            // how the entry was spelled. The index i equals the entry's place in the palette,
            // because each pass pushes exactly one id.
            if (name != nullptr && names_old_skull(*name)) old_skull_entries_.insert(i);
            content_.palette_runtime_ids.push_back(id.value);
        } else {
            skip(element, kBlockPaletteElementLevel);
            // The place must be filled, or the block indices after it would point one entry too
            // low.
            content_.palette_runtime_ids.push_back(unknown_runtime_id_);
        }
    }
    block_palette_read_ = true;
    return make_ok();
}

void McStructureScanner::read_block_position_data() {
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        std::string key = reader_.read_string();
        // A member that is no compound, or whose key is no int32 number, is skipped whole. An
        // index outside the structure is kept, as the size may not be known yet.
        const auto index = type == tag_type::Compound ? parse_block_index_key(key) : std::nullopt;
        if (index) {
            read_position_entry(*index);
        } else {
            skip(type, kPositionDataChildLevel);
        }
    }
}

// Of several keys naming one index (5 and 05), the later one's entity replaces the earlier.
void McStructureScanner::read_position_entry(std::int32_t index) {
    std::vector<std::uint8_t> bytes;
    bool found = false;
    for (tag_type type = reader_.read_type(true); type != tag_type::End; type = reader_.read_type(true)) {
        const std::string name = reader_.read_string();
        if (name == "block_entity_data" && type == tag_type::Compound) {
            // Stored as bytes again, so the tree is freed at once. Should the member repeat, the
            // last one wins.
            bytes = nbt_to_le_bytes(*reader_.read_payload(tag_type::Compound));
            found = true;
        } else {
            skip(type, kPositionEntryChildLevel);
        }
    }
    // An entry without entity data leaves an earlier entity of the same index in place.
    if (!found) return;
    const auto held = content_.block_entity_bytes.find(index);
    // Replacing an entity gives back what the old one took, so repeated keys are not counted
    // twice. The count must change before the move below, which empties bytes.
    kept_entities_.change(held == content_.block_entity_bytes.end() ? 0 : kept_entity_bytes(held->second),
                          kept_entity_bytes(bytes));
    content_.block_entity_bytes.insert_or_assign(index, std::move(bytes));
}

// Reads the element type as a plain number, leaving it to the caller to decide which types it
// accepts.
std::int8_t McStructureScanner::read_type_byte() {
    std::int8_t type = 0;
    reader_.read_num(type);
    if (!reader_.get_istr()) fail_nbt_input(reader_.get_istr(), kMcStructureTruncated);
    return type;
}

std::int32_t McStructureScanner::read_int32() {
    std::int32_t value = 0;
    reader_.read_num(value);
    // The stream is tested after the read, so input that ends early is not taken for a value.
    if (!reader_.get_istr()) fail_nbt_input(reader_.get_istr(), kMcStructureTruncated);
    return value;
}

std::int32_t McStructureScanner::read_integer(tag_type type) {
    std::array<char, 8> bytes{};
    std::istream& in = reader_.get_istr();
    // Types outside 1 to 4 must stop here, because the width and the switch below treat whatever
    // is left as a long.
    if (!is_integer_type(static_cast<std::int8_t>(type))) fail_nbt_input(in, "MCStructure NBT value is not an integer");
    const auto width = static_cast<std::streamsize>(integer_width(type));
    in.read(bytes.data(), width);
    if (in.gcount() != width) fail_nbt_input(in, kMcStructureTruncated);
    switch (type) {
        case tag_type::Byte: return decode_integer<std::int8_t>(bytes.data());
        case tag_type::Short: return decode_integer<std::int16_t>(bytes.data());
        case tag_type::Int: return decode_integer<std::int32_t>(bytes.data());
        default: return decode_integer<std::int64_t>(bytes.data());
    }
}

}  // namespace

Result<void> scan_mcstructure(std::istream& in, RuntimeRegistry& registry, McStructureContent& content,
                              std::uint64_t max_tree_bytes) {
    // Content is filled in place, so after a failure it may hold part of the document, and ids
    // assigned on the way stay in the registry.
    return McStructureScanner(in, registry, content, max_tree_bytes).scan();
}

}  // namespace korvel
