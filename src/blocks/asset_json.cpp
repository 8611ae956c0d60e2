#include "blocks/asset_json.hpp"

#include <array>
#include <fstream>
#include <system_error>
#include <utility>

namespace korvel {

namespace fs = std::filesystem;

AssetFileStatus asset_file_status(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Anything but a plain absence is attempted, so an unreadable file reports itself.
    return status.type() == fs::file_type::not_found ? AssetFileStatus::missing : AssetFileStatus::present;
}

std::optional<nlohmann::json> read_asset_json(const fs::path& path) {
    std::error_code error;
    // A folder opens on some systems but never reads; report it as unopenable.
    if (fs::is_directory(path, error)) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) return std::nullopt;
    nlohmann::json root;
    stream >> root;
    return root;
}

std::optional<BlockStatePropertyType> property_type_from_word(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, BlockStatePropertyType>, 5> kWords{{
        {"byte", BlockStatePropertyType::byte_value},
        {"short", BlockStatePropertyType::short_value},
        {"int", BlockStatePropertyType::int_value},
        {"long", BlockStatePropertyType::long_value},
        {"string", BlockStatePropertyType::string_value},
    }};
    for (const auto& [text, type] : kWords) {
        if (text == word) return type;
    }
    return std::nullopt;
}

}  // namespace korvel
