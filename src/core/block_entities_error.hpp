#pragma once
// A block-entity request that fails as a whole with one message.
#include <string>
#include <utility>

#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace korvel {

inline Result<BlockEntityMap> make_block_entities_error(std::string message) {
    return make_failure<BlockEntityMap>(std::move(message));
}

}  // namespace korvel
