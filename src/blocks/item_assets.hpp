#pragma once
// The optional item table beside the mapping file, "java_items.json":
// {"schema": 1, "items": {java id: name or [name, data value]}}, names without
// their namespace. A missing file gives no table; a bad one fails the load.
#include <filesystem>
#include <memory>

#include "blocks/asset_json.hpp"
#include "platform/result.hpp"
#include "world_storage/java_item_table.hpp"

namespace korvel {

Result<std::shared_ptr<const JavaItemTable>> read_java_item_table(AssetJsonReader& reader,
                                                                   const std::filesystem::path& file);

}  // namespace korvel
