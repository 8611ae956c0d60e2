# Precompiled headers: the standard library and JSON headers most files include
# take a large share of each file's compile time, the more so under the
# sanitizers. Only the compiler's own and the system's headers are listed, so
# a file still names every header of the project it uses.
set(KORVEL_COMMON_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <limits> <map> <memory> <mutex> <optional> <span> <sstream> <stdexcept> <string> <string_view>
  <system_error> <unordered_map> <utility> <vector> <nlohmann/json.hpp>)

function(korvel_precompile target)
  set(headers ${KORVEL_COMMON_PCH_HEADERS} ${ARGN})
  list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
