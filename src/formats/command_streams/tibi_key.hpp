#pragma once
// The fixed text that enters every TIBI file's scrambling key. It is part of
// the format, shared by the files this library reads and the tools that make
// them; files of a producer using another text do not unscramble.
#include <string_view>

namespace korvel {

inline constexpr std::string_view kTibiKeyText = "TIBI-scramble-key-v1";
static_assert(kTibiKeyText.size() == 20, "the TIBI key text has 20 characters");

}  // namespace korvel
