#pragma once
// The translation tables that the mapping file holds besides its palette:
// Schematic ids, the BDX 1.17 list, Java-edition texts and names, and the
// legacy names, data values and state texts.
#include "platform/result.hpp"
#include "blocks/asset_json.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// "schematic_indices": when present as an array it must hold exactly 65536 entries.
Result<void> read_schematic_indices(AssetValue root, RegistryTables& tables);
void read_bdx_117_indices(AssetValue root, RegistryTables& tables);
// "java_to_runtime" (the later of two equal canonical texts wins),
// "java_default_runtime" and "java_default_state" (the first of two equal
// names wins; a default state that is not a string is left out).
void read_java_tables(AssetValue root, RegistryTables& tables);
// "legacy_to_runtime", "legacy_default_runtime", "legacy_state_to_runtime" and
// "legacy_state_order"; the first of two equal keys wins throughout.
Result<void> read_legacy_tables(AssetValue root, RegistryTables& tables);

}  // namespace korvel
