/*
 * Builds and parses the text forms of block states that serve as lookup keys. Equal states have to
 * give equal text, so the builders complete the block name with a namespace where they take one
 * and sort the properties before joining them. Java texts go through one canonical form, legacy
 * property lists get a brace form, and registry keys also carry property types and, in one
 * variant, the version. The functions share no state, but several parsers return views into their
 * argument, which has to outlive them.
 */
#include "blocks/state_text.hpp"

#include <algorithm>
#include <unordered_set>
#include <charconv>
#include <limits>

#include "blocks/decimal_conversion.hpp"
#include "core/text_trim.hpp"

namespace korvel {
namespace {

// Up to this many pairs, duplicates are looked for by scanning the list; beyond it the scan would
// grow quadratic, so a set takes over.
constexpr std::size_t kPairsSearchedInPlace = 16;

// Handles just A to Z, whatever the locale; the bytes of multi-byte characters pass through
// unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool lacks_namespace(std::string_view name) { return name.empty() || name.find(':') == std::string_view::npos; }

// The text between the opening bracket and the last closing bracket, or up to
// the end when the closing bracket is missing or stands before the opening one.
std::string_view bracket_body(std::string_view text, std::size_t open, std::string_view closers) {
    const std::size_t close = text.find_last_of(closers);
    // In "a]b[c=1" the closing bracket stands at 1 and the opening one at 3, so the body runs to
    // the end and is "c=1". In each case end lies beyond open, so the length below cannot wrap
    // around.
    const std::size_t end = (close == std::string_view::npos || close < open) ? text.size() : close;
    return text.substr(open + 1, end - open - 1);
}

template <typename Visit>
void for_each_comma_piece(std::string_view body, Visit&& visit) {
    std::size_t start = 0;
    // The bound is inclusive because a body may end in a comma: for "a=1," the start reaches 4,
    // the size, and the empty last piece is skipped. Then start becomes 5 and the loop ends.
    // Likewise "a=1,,b=2" visits just two pieces.
    while (start <= body.size()) {
        std::size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) comma = body.size();
        const std::string_view piece = body.substr(start, comma - start);
        if (!piece.empty()) visit(piece);
        start = comma + 1;
    }
}

// Pairs key=value of the square-bracket body, untrimmed, first key kept.
std::vector<StatePropertyView> split_unique_pairs(std::string_view text) {
    std::vector<StatePropertyView> pairs;
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return pairs;
    // The first value of a key wins. A short list is searched in place (the
    // loader splits tens of thousands of texts); a set keeps texts with
    // thousands of keys linear.
    std::unordered_set<std::string_view> seen;
    const auto is_new_key = [&](std::string_view key) {
        // A filled set means the switch has happened, and from then on it alone decides.
        if (!seen.empty()) return seen.insert(key).second;
        const bool known = std::any_of(pairs.begin(), pairs.end(), [&](const StatePropertyView& pair) {
            return pair.first == key;
        });
        // The list is long enough to switch once it holds 16 pairs and a new key arrives. A
        // repeated key is turned down here without filling the set.
        if (pairs.size() < kPairsSearchedInPlace || known) return !known;
        // Runs once per text: the 16 keys found so far move into the set, followed by the new one,
        // whose insertion succeeds because the scan has just ruled it out.
        for (const StatePropertyView& pair : pairs) seen.insert(pair.first);
        return seen.insert(key).second;
    };
    for_each_comma_piece(bracket_body(text, open, "]"), [&](std::string_view piece) {
        // Splits at the first equals sign, so "k=a=b" gives the value "a=b". Keys keep their
        // blanks: "a[x=1, y=2]" gives "x" and " y", unless the caller passes canonical text.
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = piece.substr(0, equals);
        if (is_new_key(key)) pairs.emplace_back(key, piece.substr(equals + 1));
    });
    return pairs;
}

std::string join_name_and_items(std::string name, const std::vector<std::string>& items) {
    // No items means no brackets, the same form canonical_state_text gives a bare name.
    if (items.empty()) return name;
    name += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) name += ',';
        name += items[i];
    }
    name += ']';
    return name;
}

}  // namespace

std::string to_lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = lower_ascii(c);
    return lowered;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    // Besides being a quick answer, this keeps b[i] within range in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// An empty name becomes kUnknownBlockName, and a name without a colon gets the default namespace.
// Letter case is kept; lookups that must ignore it use the lower-case variant below.
std::string normalize_block_name(std::string_view name) {
    if (name.empty()) return std::string(kUnknownBlockName);
    if (name.find(':') == std::string_view::npos) return std::string(kDefaultNamespace) + std::string(name);
    return std::string(name);
}

std::string normalize_block_name_lower(std::string_view name) { return to_lower_ascii(normalize_block_name(name)); }

// Makes spellings of one state equal: "mod:Lamp[ lit = true , axis=x]" becomes
// "mod:lamp[axis=x,lit=true]". Braces are accepted and come out as square brackets, but a piece
// without an equals sign is dropped, so "mod:lamp{a:1}" is reduced to "mod:lamp".
std::string canonical_state_text(std::string_view text) {
    const std::size_t open = text.find_first_of("[{");
    const std::string_view raw_name = trim_whitespace(text.substr(0, open));
    // Built in one string: the loader canonicalises tens of thousands of texts at start-up.
    std::string canonical;
    canonical.reserve(kDefaultNamespace.size() + text.size() + 2);
    if (lacks_namespace(raw_name)) canonical += kDefaultNamespace;
    canonical += raw_name;
    // Must run before the properties are appended: at this point the string holds just the name,
    // and the case of keys and values is to be kept.
    for (char& c : canonical) c = lower_ascii(c);
    if (open == std::string_view::npos) return canonical;

    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for_each_comma_piece(bracket_body(text, open, "]}"), [&](std::string_view piece) {
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return;
        pairs.emplace_back(trim_whitespace(piece.substr(0, equals)),
                           trim_whitespace(piece.substr(equals + 1)));
    });
    // Makes "mod:lamp[]" the same key as "mod:lamp".
    if (pairs.empty()) return canonical;
    // Orders by key and then by value. A repeated key is not removed here, so split_unique_pairs,
    // run on the result, keeps its smallest value.
    std::sort(pairs.begin(), pairs.end());
    canonical += '[';
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) canonical += ',';
        canonical += pairs[i].first;
        canonical += '=';
        canonical += pairs[i].second;
    }
    canonical += ']';
    return canonical;
}

// Copies keys and values into strings, so unlike split_state_properties the result may outlive the
// text.
std::unordered_map<std::string, std::string> parse_state_property_map(std::string_view text) {
    std::unordered_map<std::string, std::string> map;
    for (const auto& [key, value] : split_unique_pairs(text)) map.emplace(std::string(key), std::string(value));
    return map;
}

std::vector<StatePropertyView> split_state_properties(std::string_view text) { return split_unique_pairs(text); }

std::string java_property_value_text(const BlockStateProperty& property) {
    // Just byte values are treated as booleans: a byte "1" becomes "true", while an integer "1"
    // stays "1".
    if (property.type == BlockStatePropertyType::byte_value) return property.value == "0" ? "false" : "true";
    return property.value;
}

std::string java_state_text(const BlockState& state) {
    std::string text = lacks_namespace(state.name) ? std::string(kDefaultNamespace) + state.name : state.name;
    if (state.states.empty()) return canonical_state_text(text);
    text += '[';
    for (std::size_t i = 0; i < state.states.size(); ++i) {
        const BlockStateProperty& property = state.states[i];
        if (i > 0) text += ',';
        text += property.name;
        text += '=';
        text += java_property_value_text(property);
    }
    text += ']';
    // The joined text still has the caller's property order and letter case in the name; this pass
    // sorts and lowers them so that the result can match table keys.
    return canonical_state_text(text);
}

namespace {

std::string strip_every_default_namespace(std::string name) {
    // Searches from the start after each removal, so an occurrence formed by joining the two
    // remaining sides is removed as well. The name shrinks each time, which ends the loop.
    for (std::size_t at = name.find(kDefaultNamespace); at != std::string::npos; at = name.find(kDefaultNamespace)) {
        name.erase(at, kDefaultNamespace.size());
    }
    return name;
}

// Brings byte values and boolean-like strings to one spelling: a byte "1" and the strings "true"
// and "1b" all give "1b". An integer "1" keeps its plain form.
std::string legacy_value_form(const BlockStateProperty& property) {
    if (property.type == BlockStatePropertyType::byte_value) return property.value == "0" ? "0b" : "1b";
    if (property.type == BlockStatePropertyType::string_value) {
        if (property.value == "true" || property.value == "1b") return "1b";
        if (property.value == "false" || property.value == "0b") return "0b";
    }
    return property.value;
}

}  // namespace

// A string property b with "true" and an integer a with "3" give "{a:3,b:1b}"; an empty list gives
// "{}".
std::string legacy_state_text(std::span<const BlockStateProperty> properties) {
    std::vector<BlockStateProperty> copies(properties.begin(), properties.end());
    // Stripped before the sort, so that the order depends on the names as they will appear in the
    // text.
    for (BlockStateProperty& property : copies) property.name = strip_every_default_namespace(std::move(property.name));
    std::stable_sort(copies.begin(), copies.end(),
                     [](const BlockStateProperty& a, const BlockStateProperty& b) { return a.name < b.name; });
    std::string text = "{";
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (i > 0) text += ',';
        text += copies[i].name;
        text += ':';
        text += legacy_value_form(copies[i]);
    }
    text += '}';
    return text;
}

std::optional<std::int64_t> parse_state_number(std::string_view text) {
    if (equals_ignore_case(text, "true") || equals_ignore_case(text, "1b") || text == "1") return 1;
    if (equals_ignore_case(text, "false") || equals_ignore_case(text, "0b") || text == "0") return 0;
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first: "+5"
    // gives 5, and a lone "+" gives empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The whole text must be a number within 64 bits: "12b" stops early at the b, and a larger
    // number reports an error; both give empty.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string normalize_state_value(std::string value) {
    value = to_lower_ascii(value);
    if (value == "true" || value == "1b" || value == "1") return "1";
    if (value == "false" || value == "0b" || value == "0") return "0";
    const SignedDecimalScan scan = scan_signed_decimal(value);
    // Respelled from the number, so that different spellings of one value give the same text. A
    // value that is out of range or has characters left over stays as lower-case text.
    if (scan.in_range && scan.consumed == value.size()) return std::to_string(scan.value);
    return value;
}

// Looser than canonical_state_text because values are normalized too: "mod:lamp[lit=TRUE]" and
// "mod:lamp[lit=1]" both give "mod:lamp[lit=1]".
std::string conversion_order_key(std::string_view text) {
    const std::string canonical = canonical_state_text(text);
    const std::size_t open = canonical.find('[');
    std::string name = canonical.substr(0, open);
    std::vector<std::string> items;
    for (const auto& [key, value] : split_unique_pairs(canonical)) {
        std::string item(key);
        item += '=';
        item += normalize_state_value(std::string(value));
        items.push_back(std::move(item));
    }
    // The canonical order compares keys, this one whole items, and the two can differ: key "a"
    // sorts before "a1", but "a1=0" sorts before "a=0" because '1' comes before '='.
    std::sort(items.begin(), items.end());
    return join_name_and_items(std::move(name), items);
}

namespace {

using PropertyOrder = bool (*)(const BlockStateProperty*, const BlockStateProperty*);

// Appends "|name:type=value" per property in the given order; sorts pointers so
// the properties themselves are never copied.
void append_property_items(std::string& key, std::span<const BlockStateProperty> properties, PropertyOrder order) {
    std::vector<const BlockStateProperty*> ordered;
    ordered.reserve(properties.size());
    std::size_t length = key.size();
    for (const BlockStateProperty& property : properties) {
        ordered.push_back(&property);
        // The 4 stands for the bar, the colon, a one-digit type code and the equals sign: "axis"
        // with value "x" takes 4 + 1 + 4 = 9 characters, as in "|axis:3=x". A longer code just
        // makes the string grow once more.
        length += property.name.size() + property.value.size() + 4;
    }
    std::stable_sort(ordered.begin(), ordered.end(), order);
    key.reserve(length);
    for (const BlockStateProperty* property : ordered) {
        key += '|';
        key += property->name;
        key += ':';
        const std::uint8_t code = property_type_code(property->type);
        // One-digit codes are appended as a character, without a temporary string.
        if (code < 10) {
            key += static_cast<char>('0' + code);
        } else {
            key += std::to_string(code);
        }
        key += '=';
        key += property->value;
    }
}

// Compares all three parts, so the same properties in another order give the same key.
bool by_name_type_value(const BlockStateProperty* a, const BlockStateProperty* b) {
    if (a->name != b->name) return a->name < b->name;
    if (a->type != b->type) return a->type < b->type;
    return a->value < b->value;
}

// The type is not compared: properties equal in name and value keep the order they came in,
// because the sort is stable.
bool by_name_value(const BlockStateProperty* a, const BlockStateProperty* b) {
    if (a->name != b->name) return a->name < b->name;
    return a->value < b->value;
}

}  // namespace

// Leaves out the version, so the registry can use this key to match a state across versions.
// Letter case in the name still counts.
std::string state_key(std::string_view name, std::span<const BlockStateProperty> properties) {
    std::string key = normalize_block_name(name);
    append_property_items(key, properties, by_name_type_value);
    return key;
}

std::string versioned_state_key(std::string_view name, std::span<const BlockStateProperty> properties,
                                std::int32_t version) {
    std::string key = normalize_block_name(name);
    key += '|';
    // The version stands between name and properties: version 5 gives "mod:lamp|5|axis:3=x" where
    // state_key gives "mod:lamp|axis:3=x".
    key += std::to_string(version);
    append_property_items(key, properties, by_name_value);
    return key;
}

std::string block_state_key(const BlockState& state) { return state_key(state.name, state.states); }

std::string block_state_versioned_key(const BlockState& state) {
    return versioned_state_key(state.name, state.states, state.version);
}

}  // namespace korvel
