#include "formats/schem/schematic_state_entities.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"
#include "core/kept_bytes.hpp"
#include "formats/schem/schematic_entity_room.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/java_facings.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;

constexpr const char* kStateEntitiesOverBudget = "Schematic 方块实体超过内存限制";
// The sixteen shulker boxes, one id per colour, open towards the facing their data value names.
constexpr std::uint8_t kFirstShulkerBox = 219;
constexpr std::uint8_t kLastShulkerBox = 234;
// The skull, whose kind and standing rotation live in its tile entity; its
// data value's low three bits name its facing, up for a standing one.
constexpr std::uint8_t kSkullBlock = 144;
constexpr std::uint8_t kSkullFacingBits = 7;
constexpr long kRotationSteps = 16;

// The game read a facing from a data value modulo the six directions, in the order Bedrock numbers them.
const JavaFacing& facing_of_data(std::uint8_t value) { return kJavaFacings[value % kJavaFacings.size()]; }

void set_property(BlockState& state, std::string_view name, std::string_view value) {
    for (BlockStateProperty& property : state.states) {
        if (property.name == name) property.value = std::string(value);
    }
}

// The Java block of a pair: the Java state of its Bedrock block, with the
// facing a shulker box keeps in its data value (the Bedrock block has none).
// Empty when that block keeps nothing in a Bedrock entity.
std::optional<std::string> pair_java_text(const RuntimeRegistry& registry, std::size_t pair, std::uint32_t runtime_id) {
    std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    const auto block = static_cast<std::uint8_t>(pair >> 8);
    const auto data = static_cast<std::uint8_t>(pair & 0xFF);
    if (block >= kFirstShulkerBox && block <= kLastShulkerBox) set_property(*state, "facing", facing_of_data(data).java);
    std::string text = java_state_text(*state);
    if (!java_block_needs_bedrock_entity(text)) return std::nullopt;
    return text;
}

// The Java text of every pair of the cells whose block keeps part of itself in a Bedrock entity.
std::unordered_map<std::size_t, std::string> pair_texts(const LegacyCells& cells, const RuntimeRegistry& registry) {
    std::unordered_map<std::size_t, std::string> texts;
    for (std::size_t pair = 0; pair < kLegacyPairCount; ++pair) {
        const std::optional<std::uint32_t> runtime_id = cells.runtime_id_of_pair(pair);
        if (!runtime_id) continue;
        if (std::optional<std::string> text = pair_java_text(registry, pair, *runtime_id)) texts.emplace(pair, std::move(*text));
    }
    return texts;
}

// A skull as its tile entity tells it: the kind its SkullType names, on the
// wall its data value faces or standing at its rotation. Empty for a kind
// no Java block has.
std::optional<std::string> skull_java_text(const tag_compound& entity, std::uint8_t data) {
    const std::optional<std::int64_t> type = integer_member(entity, "SkullType");
    if (!type) return std::nullopt;
    const JavaFacing& facing = facing_of_data(data & kSkullFacingBits);
    const bool standing = facing.dx == 0 && facing.dz == 0;
    const float degrees = float_member(entity, "Rotation").value_or(0.0f);
    const long step = std::isfinite(degrees) ? std::lround(std::fmod(degrees / kDegreesPerRotationStep, kRotationSteps)) : 0;
    const auto rotation = static_cast<std::int32_t>((step % kRotationSteps + kRotationSteps) % kRotationSteps);
    return java_skull_block(*type, standing ? nullptr : &facing, rotation);
}

// Adds the members of the block's own entity that the tile entity lacks,
// when both are of one kind; true when any was added.
bool fill_missing_members(tag_compound& entity, const tag_compound& of_block) {
    const std::string* id = string_member(entity, "id");
    const std::string* block_id = string_member(of_block, "id");
    if (id == nullptr || block_id == nullptr || *id != *block_id) return false;
    bool added = false;
    for (const auto& [key, member] : of_block) {
        if (entity.has_key(key)) continue;
        entity.put(key, nbt::value(member));
        added = true;
    }
    return added;
}

class StateEntityGiver {
public:
    StateEntityGiver(const LegacyCells& cells, const RuntimeRegistry& registry, std::uint64_t& budget)
        : cells_(cells), registry_(registry), budget_(budget), texts_(pair_texts(cells, registry)) {}

    bool has_work() const { return !texts_.empty(); }
    bool keeps_state_in_entity(std::uint64_t cell) const { return texts_.contains(cells_.pair_at(cell)); }

    // The tile entity of a cell: what it keeps stays, what its block alone says is added.
    void complete(BlockEntity& entity) {
        const std::uint64_t cell = cells_.cell_of(entity.position);
        const auto text = texts_.find(cells_.pair_at(cell));
        if (text == texts_.end()) return;
        const std::unique_ptr<tag_compound> tree = readable_le_compound(entity.nbt);
        if (!tree) return;
        std::string java = text->second;
        if (cells_.blocks[cell] == kSkullBlock) java = skull_block(cell, *tree).value_or(std::move(java));
        const std::optional<tag_compound> of_block = bedrock_block_entity_of_java_block(java, nullptr);
        if (!of_block || !fill_missing_members(*tree, *of_block)) return;
        std::vector<std::uint8_t> grown;
        try {
            grown = nbt_to_le_bytes(*tree);
        } catch (const std::exception&) {
            return;  // a compound the little-endian form cannot hold keeps its bytes
        }
        replace_bytes(entity.nbt, std::move(grown), budget_, kStateEntitiesOverBudget);
    }

    // The entity of a cell without a tile entity, made of its block alone.
    std::optional<std::vector<std::uint8_t>> entity_of_block(std::uint64_t cell) const {
        const auto text = texts_.find(cells_.pair_at(cell));
        if (text == texts_.end()) return std::nullopt;
        return bedrock_entity_bytes_of_java_block(text->second, nullptr);
    }

    LegacyCellBlocks take_blocks() { return std::move(blocks_); }

private:
    // The Java block of a skull of the kind its tile entity names; a Bedrock
    // block of that kind other than its pair's is kept for its cell.
    std::optional<std::string> skull_block(std::uint64_t cell, const tag_compound& tree) {
        std::optional<std::string> java = skull_java_text(tree, cells_.data[cell]);
        if (!java) return std::nullopt;
        const std::optional<std::uint32_t> runtime_id = resolve_java_text_cell(registry_, *java).runtime_id;
        if (!runtime_id) return std::nullopt;
        if (*runtime_id != cells_.runtime_id_of_pair(cells_.pair_at(cell))) {
            take_off_budget(kKeptEntryBytes, budget_, kStateEntitiesOverBudget);
            blocks_.insert_or_assign(cell, *runtime_id);
        }
        return java;
    }

    const LegacyCells& cells_;
    const RuntimeRegistry& registry_;
    std::uint64_t& budget_;
    std::unordered_map<std::size_t, std::string> texts_;
    LegacyCellBlocks blocks_;
};

}  // namespace

LegacyCellBlocks give_legacy_state_entities(const LegacyCells& cells, const RuntimeRegistry& registry,
                                            std::vector<BlockEntity>& entities, std::uint64_t& budget) {
    StateEntityGiver giver(cells, registry, budget);
    if (!giver.has_work()) return {};
    // The cells that have a tile entity, ascending; their list is given back at the end.
    const std::uint64_t held = list_storage_bytes<std::uint64_t>(entities.size());
    take_off_budget(held, budget, kStateEntitiesOverBudget);
    std::vector<std::uint64_t> with_entity;
    with_entity.reserve(entities.size());
    for (BlockEntity& entity : entities) {
        with_entity.push_back(cells.cell_of(entity.position));
        giver.complete(entity);
    }
    std::sort(with_entity.begin(), with_entity.end());
    for (std::uint64_t cell = 0; cell < cells.volume(); ++cell) {
        if (!giver.keeps_state_in_entity(cell) || std::binary_search(with_entity.begin(), with_entity.end(), cell)) {
            continue;
        }
        std::optional<std::vector<std::uint8_t>> bytes = giver.entity_of_block(cell);
        if (!bytes) continue;
        take_off_budget(byte_storage_bytes(*bytes), budget, kStateEntitiesOverBudget);
        make_room_for_one(entities, budget, kStateEntitiesOverBudget);
        entities.push_back(BlockEntity{cells.position_of(cell), std::move(*bytes)});
    }
    budget += held;
    return giver.take_blocks();
}

}  // namespace korvel
