/*
 * Passes the caller's message as an rvalue into a failed result.
 */
#include "formats/common/id_error.hpp"

#include <utility>

namespace korvel {

Result<std::uint32_t> make_id_error(std::string&& message) {
    return make_failure<std::uint32_t>(std::move(message));
}

}  // namespace korvel
