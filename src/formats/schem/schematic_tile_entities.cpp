/*
 * Reads the block entity list of a legacy schematic and returns its entities as little-endian
 * Bedrock NBT. The list header is checked first; then compounds are parsed one at a time through a
 * byte-limited window onto the document's stream, given modern ids, converted and kept by
 * position. Entities that cannot be converted are dropped, while malformed or oversized input
 * marks the stream failed and throws. What the kept entities hold comes off the caller's budget at
 * the end.
 */
#include "formats/schem/schematic_tile_entities.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "core/block_entity_list.hpp"
#include "core/kept_bytes.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

// Reads from another stream buffer without buffering ahead of what is asked,
// so the bytes after a tile entity stay in the source, and gives an end of
// input once the bytes allowed are taken.
class LimitedPassThrough final : public std::streambuf {
public:
    explicit LimitedPassThrough(std::streambuf& source) : source_(source) {}

    // Replaces the old allowance instead of adding to it, so bytes one compound left unused do not
    // pass to the next.
    void allow(std::uint64_t limit) {
        left_ = limit;
        reached_ = false;
    }
    bool limit_reached() const { return reached_; }

protected:
    // No get area is set up, so single-character reads land in underflow or uflow. Peeking here
    // takes nothing off the allowance; uflow does when a character is consumed.
    int_type underflow() override {
        if (left_ == 0) return at_limit();
        return source_.sgetc();
    }

    int_type uflow() override {
        if (left_ == 0) return at_limit();
        const int_type next = source_.sbumpc();
        if (!traits_type::eq_int_type(next, traits_type::eof())) --left_;
        return next;
    }

    std::streamsize xsgetn(char* into, std::streamsize count) override {
        const auto allowed = static_cast<std::streamsize>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), left_));
        // With 10 bytes left, a request for 16 reads at most 10 and marks the limit; a request for
        // exactly 10 does not.
        if (allowed < count) reached_ = true;
        const std::streamsize got = source_.sgetn(into, allowed);
        left_ -= static_cast<std::uint64_t>(got);
        return got;
    }

private:
    int_type at_limit() {
        reached_ = true;
        return traits_type::eof();
    }

    std::streambuf& source_;
    std::uint64_t left_ = 0;
    bool reached_ = false;
};

struct LegacyKind {
    std::string_view old_id;
    std::string_view id;  // without the namespace
};

// The ids of saves before 1.11 and the ones that replaced them.
constexpr std::array<LegacyKind, 23> kLegacyKinds{{
    {"Airportal", "end_portal"},
    {"Banner", "banner"},
    {"Beacon", "beacon"},
    {"Cauldron", "brewing_stand"},
    {"Chest", "chest"},
    {"Comparator", "comparator"},
    {"Control", "command_block"},
    {"DLDetector", "daylight_detector"},
    {"Dropper", "dropper"},
    {"EnchantTable", "enchanting_table"},
    {"EndGateway", "end_gateway"},
    {"EnderChest", "ender_chest"},
    {"FlowerPot", "flower_pot"},
    {"Furnace", "furnace"},
    {"Hopper", "hopper"},
    {"MobSpawner", "mob_spawner"},
    {"Music", "noteblock"},
    {"Piston", "piston"},
    {"RecordPlayer", "jukebox"},
    {"Sign", "sign"},
    {"Skull", "skull"},
    {"Structure", "structure_block"},
    {"Trap", "dispenser"},
}};

// Gives an old id the namespaced one that replaced it; other ids stay.
void modernise_id(tag_compound& java) {
    const std::string* id = string_member(java, "id");
    // An id with a colon already has a namespace. An old id missing from the table is left as it
    // is.
    if (id == nullptr || id->find(':') != std::string::npos) return;
    for (const LegacyKind& kind : kLegacyKinds) {
        if (kind.old_id == *id) {
            java.put("id", std::string(kMinecraftNamespace).append(kind.id));
            return;
        }
    }
}

std::optional<std::int32_t> int32_member(const tag_compound& compound, std::string_view key) {
    const std::optional<std::int64_t> value = integer_member(compound, key);
    // Out of range counts as absent, since a plain cast could wrap: 4294967296 would become 0 and
    // put the entity at a wrong cell.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

[[noreturn]] void fail_tile_entities(std::istream& in, const std::string& message) {
    // The document's own stream is marked failed as well, so it is not read on from the middle of
    // a broken list.
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

// The compounds of one list, each read through a window of
// kMaxSchematicTileEntityBytes onto the document's stream.
class BoundedCompoundReader {
public:
    BoundedCompoundReader(std::istream& in, std::uint64_t max_tree_bytes)
        : in_(in), max_tree_bytes_(max_tree_bytes), window_(*in.rdbuf()), bounded_(&window_) {
        bounded_.exceptions(in.exceptions());  // a decompression error keeps its own message
    }

    std::unique_ptr<nbt::tag> next() {
        window_.allow(kMaxSchematicTileEntityBytes);
        bounded_.clear();
        try {
            return nbt::io::stream_reader(bounded_, endian::big, max_tree_bytes_).read_payload(tag_type::Compound);
        } catch (const nbt::io::input_error&) {
            // Running out of allowance looks like a truncated file to the parser, so the window is
            // asked which it was. Other parse errors keep their own message.
            if (window_.limit_reached()) fail_tile_entities(in_, "Schematic TileEntities 单个方块实体超过 2 MiB");
            in_.setstate(std::ios::failbit);
            throw;
        }
    }

private:
    std::istream& in_;
    std::uint64_t max_tree_bytes_;
    // Must stay declared before bounded_, which is built on its address.
    LimitedPassThrough window_;
    std::istream bounded_;
};

// The entity in Bedrock form; empty when it has no position or no Bedrock form.
std::optional<BlockEntity> bedrock_tile_entity(tag_compound& java) {
    const std::optional<std::int32_t> x = int32_member(java, "x");
    const std::optional<std::int32_t> y = int32_member(java, "y");
    const std::optional<std::int32_t> z = int32_member(java, "z");
    if (!x || !y || !z) return std::nullopt;
    modernise_id(java);
    const std::optional<tag_compound> bedrock = bedrock_block_entity(java);
    if (!bedrock) return std::nullopt;
    try {
        return BlockEntity{BlockPos{*x, *y, *z}, nbt_to_le_bytes(*bedrock)};
    } catch (const std::exception&) {
        return std::nullopt;  // a compound the little-endian form cannot hold is left out
    }
}

// A later tile entity at a cell replaces the earlier, giving its bytes back.
void keep_tile_entity(BlockEntity entity, BlockEntityList& entities, std::istream& in) {
    try {
        entities.set(entity.position, std::move(entity.nbt));
    } catch (const std::length_error&) {
        fail_tile_entities(in, "Schematic TileEntities 超过内存限制");
    }
}

}  // namespace

std::vector<BlockEntity> read_schematic_tile_entities(SchematicNbtScanner& scanner, std::uint64_t& budget) {
    nbt::io::stream_reader& reader = scanner.reader();
    std::istream& in = reader.get_istr();
    // The End type is accepted here, as an empty list may carry it as its element type.
    const tag_type element = reader.read_type(true);
    std::int32_t count = 0;
    reader.read_num(count);
    // Tested before the count is used, since a failed read would leave it without meaning.
    if (!in) fail_tile_entities(in, "Unexpected end of Schematic NBT payload");
    if (count < 0) fail_tile_entities(in, "Invalid Schematic list length");
    if (count > kMaxSchematicTileEntities)
        fail_tile_entities(in, "Schematic TileEntities 超过 " + std::to_string(kMaxSchematicTileEntities) + " 个");
    BoundedCompoundReader compounds(in, reader.max_tree_bytes());
    KeptBytes kept("Schematic TileEntities");
    kept.set_limit(budget);
    BlockEntityList entities(kept);
    for (std::int32_t i = 0; i < count; ++i) {
        if (element != tag_type::Compound) {
            // Elements of another type are consumed one by one, so the stream stands at the tag
            // after the list when the loop ends.
            scanner.skip_payload(element, 1);
            continue;
        }
        std::unique_ptr<nbt::tag> read = compounds.next();
        std::optional<BlockEntity> entity = bedrock_tile_entity(read->as<tag_compound>());
        // A dropped entity has still been read in full, so the next compound starts at the right
        // byte.
        if (entity) keep_tile_entity(std::move(*entity), entities, in);
    }
    std::vector<BlockEntity> kept_entities = entities.take();
    // Charged only on success: an exception above leaves the caller's budget as it was.
    budget -= kept.held();
    return kept_entities;
}

}  // namespace korvel
