#pragma once
// The Java-edition data version the writers for the Java edition stamp on
// their files: the version whose block states the mapping assets describe.
#include <cstdint>

namespace korvel {

inline constexpr std::int32_t kJavaDataVersion = 4556;

}  // namespace korvel
