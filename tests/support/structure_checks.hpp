#pragma once
// Checks that every structure class's tests share.
#include <string>

#include "core/structure.hpp"

namespace korvel::testkit {

// The message with which the structure refuses an export from a world.
std::string read_from_world_error(IStructure& structure);

}  // namespace korvel::testkit
