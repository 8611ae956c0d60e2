#pragma once
// Hash tables keyed by text that answer string_view probes without a copy.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvel {

struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename V>
using TextKeyMap = std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>>;

}  // namespace korvel
