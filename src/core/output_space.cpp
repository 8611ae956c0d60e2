/*
 * Compares a writer's estimated output with the space available at its target and turns a
 * shortfall into an error.
 */
#include "core/output_space.hpp"

#include <string>
#include <system_error>

namespace korvel {

Result<void> check_output_space(const std::filesystem::path& folder, std::uint64_t estimate, std::uint64_t columns) {
    std::error_code error;
    // The error_code overload reports a failed query without throwing, so it can pass below.
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error || estimate <= space.available) return make_ok();
    return make_error("预计输出至少 " + std::to_string(estimate) + " bytes（" + std::to_string(columns) +
                      " 个 chunk 列），超过目标文件系统可用空间 " + std::to_string(space.available) + " bytes");
}

}  // namespace korvel
