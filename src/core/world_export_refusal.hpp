#pragma once
// The text with which a format refuses an export from a world: no format
// offers one, and each names itself in the wording of its own family.
#include <string>
#include <string_view>

namespace korvel {

// name is the format's own name, such as "BDX" or "GangBanV3".
std::string world_export_refusal(std::string_view name);

}  // namespace korvel
