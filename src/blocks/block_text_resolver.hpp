#pragma once
// The one way a block named by text becomes a runtime identifier. Readers keep
// their own syntax (aux values, typed NBT states, old names, quoting) and their
// per-text caches; what a name and its states mean is decided here alone.
//
// Order of lookups:
//  1. The name is normalised: trimmed, "minecraft:" added when absent, lower
//     case as the game writes names. "stone" and "minecraft:stone" are one block.
//  2. Bedrock texts (the formats written by Bedrock tools):
//     a. the current Bedrock name with its states, values typed as the game
//        types them and omitted states taken from the block's default (a bare
//        name with a data value of its format is looked up in (c) first);
//     b. the old name and states upgraded through the upgrade schemas from the
//        version they were saved with (the oldest when unknown), then as in (a);
//     c. the old name + data table: the old states, else for a bare name its
//        data value (a bare old name without one is data 0: "minecraft:wool" is white wool);
//     d. only then the text as a Java-edition text (3), with the format's data
//        value tried after the exact and the completed partial state and
//        before the inexact resolution;
//     e. last, a name the game has keeps its default state.
//     A text found in (d) or (e) whose states hold waterlogged=true, or whose
//     Java block is water by nature (seagrass, kelp, bubble columns), comes back
//     marked with kWaterloggedMark: its block stands in still water, which the
//     chunk building puts in the cell's second layer. Air and water are never
//     marked, and a Bedrock state has no such property.
//  3. Java-edition texts: the exact state, then the registry's resolution of
//     partial and inexact states (omitted properties take their defaults, then
//     the closest candidate of the name).
// Nothing here registers: a state the game does not have is never stored in
// the registry; what resolves nowhere comes back empty for the reader's fallback.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// Step 1: the name as the game writes it.
std::string normalize_block_text_name(std::string_view name);

// The name as the text writes it: trimmed and unquoted, its case kept.
std::string_view block_text_name(std::string_view name);

// Step 2 for a name and the properties the format parsed (typed as the format
// could tell; numbers and flags given as text are retyped for the game). `data`
// is the format's data value where it gives one: for a bare name it comes
// first, through the old name + data table. `version` is the game version the
// states were saved with, 0 when unknown (upgrades then run from the oldest).
std::optional<std::uint32_t> resolve_bedrock_block(const RuntimeRegistry& registry, std::string_view name,
                                                   std::span<const BlockStateProperty> properties,
                                                   std::optional<std::uint16_t> data = std::nullopt,
                                                   std::int32_t version = 0);

// Step 2 for a whole text: name[key=value,...] or name{"key":value,...}, keys
// and values quoted or not, '=' or ':' between them.
std::optional<std::uint32_t> resolve_bedrock_block_text(const RuntimeRegistry& registry, std::string_view text,
                                                        std::optional<std::uint16_t> data = std::nullopt);

// Step 3 for a whole Java-edition text.
std::optional<std::uint32_t> resolve_java_block_text(const RuntimeRegistry& registry, std::string_view text);

// The properties of a whole text's bracketed part as `resolve_bedrock_block_text`
// reads them, each as `block_text_property` types it.
std::vector<BlockStateProperty> parse_block_text_states(std::string_view text);

// One key and value as written: quoted values are strings, true/false and
// 1b/0b flags, whole numbers ints, anything else a string; quotes around the key go.
BlockStateProperty block_text_property(std::string_view key, std::string_view value);

}  // namespace korvel
