#include "blocks/java_waterlogging.hpp"

namespace korvel {
namespace {

constexpr std::string_view kStillWaterJavaText = "minecraft:water[level=0]";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool is_waterlogged_java_text(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return false;
    std::string_view properties = text.substr(open + 1);
    properties = properties.substr(0, properties.find(']'));
    while (!properties.empty()) {
        const std::size_t comma = properties.find(',');
        const std::string_view property = properties.substr(0, comma);
        const std::size_t equals = property.find('=');
        if (equals != std::string_view::npos && trimmed(property.substr(0, equals)) == "waterlogged") {
            return trimmed(property.substr(equals + 1)) == "true";
        }
        if (comma == std::string_view::npos) break;
        properties.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::uint32_t> still_water_runtime_id(const RuntimeRegistry& registry) {
    if (auto exact = registry.find_java_runtime_id(kStillWaterJavaText)) return exact;
    return registry.resolve_runtime_id(kStillWaterJavaText);
}

}  // namespace korvel
