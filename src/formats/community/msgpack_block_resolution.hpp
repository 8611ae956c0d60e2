#pragma once
// How the MessagePack block lists turn a block name and its data element into
// a runtime id. Unknown blocks become "minecraft:unknown", never an error.
#include <cstdint>
#include <string>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "formats/community/msgpack_reader.hpp"

namespace korvel {

// "[key=value,...]": every comma piece outside double quotes holds "=" after a
// non-blank key, and the quotes are closed; "[]" qualifies.
bool is_state_list_text(std::string_view text);

// A legacy name with its data value's low 16 bits, else "minecraft:unknown".
std::uint32_t resolve_legacy_block(RuntimeRegistry& registry, std::string_view name, std::int64_t data);

// BDS: by the kind of the data element (integer, text or nothing).
std::uint32_t resolve_bds_block(RuntimeRegistry& registry, const std::string& name, const MsgpackScalar& data);

}  // namespace korvel
