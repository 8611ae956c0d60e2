/*
 * Builds the text a command line carries for a block, either from a block state or from a runtime
 * id looked up in a registry. The id route checks the name and then shares the plain state route;
 * the cached route wraps the id route. command_state_text itself checks no name, so a caller
 * coming with a state of its own has to run command_safe_name first.
 */
#include "formats/command_streams/ibimport_state_text.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"

namespace korvel {
namespace {

std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

void append_value(std::string& out, const BlockStateProperty& p) {
    switch (p.type) {
        // Bytes are written as booleans: "0" gives false, any other text, such as "1" or "2",
        // gives true.
        case BlockStatePropertyType::byte_value: out += p.value == "0" ? "false" : "true"; break;
        case BlockStatePropertyType::short_value:
        case BlockStatePropertyType::int_value:
        case BlockStatePropertyType::long_value: out += p.value; break;
        case BlockStatePropertyType::string_value: out += json_string(p.value); break;
    }
}

}  // namespace

bool command_safe_name(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the unsigned conversion, UTF-8 bytes above 0x7F would be negative where char is
        // signed and fail the 0x20 test.
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

std::string command_state_text(const BlockState& state) {
    std::string name = state.name;
    if (name.size() >= kDefaultNamespace.size() && name.starts_with(kDefaultNamespace)) name.erase(0, kDefaultNamespace.size());
    // A name that held nothing but the namespace is empty by now.
    if (name.empty()) name = "unknown";
    std::vector<const BlockStateProperty*> properties;
    properties.reserve(state.states.size());
    for (const BlockStateProperty& p : state.states) properties.push_back(&p);
    // Sorting makes the text independent of the order in which the state lists its properties;
    // equal names keep their given order.
    std::stable_sort(properties.begin(), properties.end(),
                     [](const BlockStateProperty* a, const BlockStateProperty* b) { return a->name < b->name; });
    std::string text = name + " [";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i != 0) text += ',';
        text += json_string(properties[i]->name);
        text += '=';
        append_value(text, *properties[i]);
    }
    text += ']';
    return text;
}

std::string runtime_command_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const std::optional<BlockState> state = registry.find_block_state(runtime_id);
    if (!state) return "unknown []";
    if (!command_safe_name(state->name)) {
        throw std::runtime_error("IBImport 方块名含空白或控制字符，无法写入命令: runtime id " + std::to_string(runtime_id) +
                                 " " + json_string(state->name));
    }
    return command_state_text(*state);
}

std::string_view cached_state_text(std::unordered_map<std::uint32_t, std::string>& cache,
                                   const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    auto found = cache.find(runtime_id);
    // The text is built before the insertion, so a throw leaves the cache as it was. Rehashing
    // moves no map element, so views handed out earlier stay valid.
    if (found == cache.end()) found = cache.emplace(runtime_id, runtime_command_state_text(registry, runtime_id)).first;
    return found->second;
}

}  // namespace korvel
