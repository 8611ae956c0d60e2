/*
 * Gives each format a fixed number as an inline constant, so every source file that includes it
 * shares one definition. The numbers run from 1 to 37 without gaps or repeats.
 */
#pragma once
// The catalogue ids of the formats, named once for every layer that needs one.
#include "core/value_types.hpp"

namespace korvel {

// Numbering starts at 1, so the 0 that source_id and target_id of a ConversionProfile start with
// matches no format here.
inline constexpr StructureId kSchematicId = 1;
inline constexpr StructureId kSchemV1Id = 2;
inline constexpr StructureId kSchemV2Id = 3;
inline constexpr StructureId kLitematicId = 4;
inline constexpr StructureId kMcStructureId = 5;
inline constexpr StructureId kMcWorldId = 6;
inline constexpr StructureId kBdxId = 7;
inline constexpr StructureId kConstructionId = 8;
inline constexpr StructureId kAxiomBpId = 9;
inline constexpr StructureId kMcFunctionId = 10;
inline constexpr StructureId kKbdxId = 11;
inline constexpr StructureId kIbImportId = 12;
// The version in a name is not its id: V1 here is 13 and V4 is 16. Each version has an id of its
// own, so code that handles a whole family has to test for all of them.
inline constexpr StructureId kMianYangV1Id = 13;
inline constexpr StructureId kMianYangV2Id = 14;
inline constexpr StructureId kMianYangV3Id = 15;
inline constexpr StructureId kMianYangV4Id = 16;
inline constexpr StructureId kGangBanV1Id = 17;
inline constexpr StructureId kGangBanV2Id = 18;
inline constexpr StructureId kGangBanV3Id = 19;
inline constexpr StructureId kGangBanV4Id = 20;
inline constexpr StructureId kGangBanV5Id = 21;
inline constexpr StructureId kGangBanV6Id = 22;
inline constexpr StructureId kGangBanV7Id = 23;
inline constexpr StructureId kRunAwayId = 24;
inline constexpr StructureId kQingXuV1Id = 25;
inline constexpr StructureId kTimeBuilderV1Id = 26;
inline constexpr StructureId kFuHongV1Id = 27;
inline constexpr StructureId kFuHongV2Id = 28;
inline constexpr StructureId kFuHongV3Id = 29;
inline constexpr StructureId kFuHongV4Id = 30;
inline constexpr StructureId kFuHongV5Id = 31;
inline constexpr StructureId kBdsId = 32;
inline constexpr StructureId kSibiId = 33;
inline constexpr StructureId kBcfId = 34;
inline constexpr StructureId kTibiId = 35;
inline constexpr StructureId kCovStructureId = 36;
// The highest id in use. A new format needs a number not taken above, or two formats would compare
// equal.
inline constexpr StructureId kNexusNpId = 37;

}  // namespace korvel
