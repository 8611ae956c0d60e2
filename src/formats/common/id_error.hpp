#pragma once
// A failed runtime-identifier lookup, shared by the command-script reader and
// the readers that resolve numeric ids.
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace korvel {

Result<std::uint32_t> make_id_error(std::string&& message);

}  // namespace korvel
