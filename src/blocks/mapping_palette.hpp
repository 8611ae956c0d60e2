#pragma once
// The "palette" array of the mapping file: each entry's state and runtime
// identifier, checked for air and for repeated identifiers before anything
// is installed.
#include "platform/result.hpp"
#include "blocks/asset_json.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// JSON type errors of a property's "type" or "value" are thrown.
Result<PaletteInstall> read_mapping_palette(AssetValue palette);

}  // namespace korvel
