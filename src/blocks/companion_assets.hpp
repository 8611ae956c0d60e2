#pragma once
// The optional files beside the mapping file: "schematic_reverse.json",
// "schematic_java_reverse.json", "java_conversion_order.json" and
// "java_runtime_states.json". A missing file
// is skipped; one that exists but cannot be opened or read fails the load.
#include <filesystem>

#include "platform/result.hpp"
#include "blocks/asset_json.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

Result<void> read_schematic_reverse(AssetJsonReader& reader, const std::filesystem::path& file,
                                    RegistryTables& tables);
// Java texts, canonical, to the pre-1.13 pair that holds each.
Result<void> read_schematic_java_reverse(AssetJsonReader& reader, const std::filesystem::path& file,
                                         RegistryTables& tables);
// Adds ranks to `conversion_orders` and, from the object form, missing texts to `java_ids`.
Result<void> read_java_conversion_order(AssetJsonReader& reader, const std::filesystem::path& file,
                                        RegistryTables& tables);
Result<void> read_java_runtime_states(AssetJsonReader& reader, const std::filesystem::path& file,
                                      RegistryTables& tables);

}  // namespace korvel
