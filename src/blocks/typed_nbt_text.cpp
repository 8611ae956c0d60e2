/*
 * Turns typed NBT text, either SNBT or JSON, into a tag tree and the tree into bytes.
 * parse_typed_nbt tries JSON first: an object becomes a tree through JsonTreeBuilder, unless it
 * holds SNBT in a "blockCompleteNBT" string, and whatever is not an object is read again by
 * SnbtParser, a recursive descent over a percent-decoded copy. Both builders charge a shared
 * TreeAllowance as the tree grows, so the caller's byte bound covers working copies, documents and
 * tags together. Helpers report errors by throwing; the functions that return a Result catch them
 * and put a prefix in front. snbt_root_to_le_bytes is the common last step and takes ownership of
 * the tree.
 */
#include "blocks/typed_nbt_text.hpp"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/bounded_json_document.hpp"
#include "core/text_trim.hpp"
#include "nbt/tree_footprint.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// parse_typed_nbt_or_drop compares the start of an error with both prefixes, so the functions that
// build these messages have to keep the prefix directly in front of the reason.
const std::string kSnbtPrefix = "解析 MianYang typed NBT 失败: ";
const std::string kJsonPrefix = "JSON 转 typed NBT 失败: ";
// The braces around a text that begins with an empty quoted name.
constexpr std::size_t kWrapBytes = 2;

// These four bytes also end an unquoted token, so an unquoted string cannot hold a blank: in {a:b
// c} the value stops at b and the parser then reports a missing comma.
bool is_snbt_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives -1 for a byte that is no hex digit, which callers must test before they combine digits.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; append_escape rejects or joins
// surrogates first. U+4E2D takes the three-byte branch: 0xE0|4, 0x80|0x38, 0x80|0x2D, giving E4 B8
// AD.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// An optional '-' and digits only, within [min, max].
template <typename T>
std::optional<T> parse_snbt_integer(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The end check refuses trailing characters such as "12x", and from_chars itself reports a
    // value outside T, so 128 read as int8_t yields nullopt instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal string-to-double with an optional sign, independent of the locale.
std::optional<double> parse_snbt_double(std::string_view text) {
    // from_chars takes a leading '-' but no '+', so the plus is removed by hand. A second sign is
    // refused here, otherwise "+-5" would pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars also understands "inf" and "nan"; the finite test keeps a text like "-inf" from
    // becoming a number.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Rounds to float the way IEEE narrowing does, without the undefined
// behaviour of casting a value beyond the float range.
float narrow_to_float(double value) {
    // FLT_MAX is 2^128 - 2^104, and adding half a step, 2^103, lands midway to 2^128. From that
    // midpoint on, round-to-nearest gives infinity; below it the result is FLT_MAX. So 3.5e38
    // becomes infinity, while 3.4028235e38, just above FLT_MAX, comes back as FLT_MAX.
    constexpr double overflow_threshold = static_cast<double>(FLT_MAX) + 0x1p103;
    const double magnitude = std::fabs(value);
    if (magnitude <= FLT_MAX) return static_cast<float>(value);
    const float limit = magnitude >= overflow_threshold ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -limit : limit;
}

bool tag_is(const nbt::tag& tag, nbt::tag_type type) { return tag.get_type() == type; }

// The element type that one kind of typed array demands, with the error texts for its two
// failures.
struct ArrayKind {
    const char* wrong_element;
    const char* missing_comma;
    nbt::tag_type element;
};

ArrayKind array_kind(char letter) {
    switch (letter) {
        case 'B':
        case 'b':
            return {"byte array 包含非 byte 值", "byte array 项之间缺少逗号", nbt::tag_type::Byte};
        case 'I':
        case 'i':
            return {"int array 包含非 int 值", "int array 项之间缺少逗号", nbt::tag_type::Int};
        default:
            return {"long array 包含非 long 值", "long array 项之间缺少逗号", nbt::tag_type::Long};
    }
}

// Builds the tag tree of a JSON value, counting what it takes like SnbtParser does.
class JsonTreeBuilder {
public:
    explicit JsonTreeBuilder(nbt::TreeAllowance& allowance) : allowance_(allowance) {}

    // Recurses once per nesting level, so the depth limit also bounds the call stack. A container
    // charges each child after the child is built, and the tree built so far is freed by its
    // owners when an exception passes through.
    std::unique_ptr<nbt::tag> convert(const nlohmann::json& value, std::size_t depth) {
        if (depth > kMaxTypedNbtDepth) throw std::runtime_error("JSON NBT 嵌套层数超过 512");
        switch (value.type()) {
            case nlohmann::json::value_t::null:
                throw std::runtime_error("JSON NBT 不支持 null");
            case nlohmann::json::value_t::object: {
                auto compound = std::make_unique<nbt::tag_compound>();
                for (const auto& [key, member] : value.items()) {
                    auto converted = convert(member, depth + 1);
                    // Must come before the put: the size is read from the converted tag, which the
                    // next line moves away.
                    allowance_.take(nbt::member_bytes(key) + nbt::own_tag_bytes(*converted));
                    compound->put(key, nbt::value(std::move(converted)));
                }
                return compound;
            }
            case nlohmann::json::value_t::array: {
                // The count is known: the slots are taken at once, not doubled as they fill.
                auto list = std::make_unique<nbt::tag_list>();
                // Charged before reserve, so that a refusal comes ahead of the allocation. The
                // loop then charges just the tags themselves, whereas SnbtParser::parse_list pays
                // for a slot with each element.
                allowance_.take(nbt::storage_bytes(value.size(), nbt::list_slot_bytes));
                list->reserve(value.size());
                for (const auto& element : value) {
                    auto converted = convert(element, depth + 1);
                    // The first element settles the list's type, so the comparison starts with the
                    // second. [1, 2.5] passes because both are doubles; [1, true] fails as double
                    // against byte.
                    if (!list->empty() && converted->get_type() != list->el_type()) {
                        throw std::runtime_error("JSON NBT 数组包含不同 tag 类型");
                    }
                    allowance_.take(nbt::own_tag_bytes(*converted));
                    list->push_back(nbt::value(std::move(converted)));
                }
                return list;
            }
            case nlohmann::json::value_t::string:
                return std::make_unique<nbt::tag_string>(value.get_ref<const std::string&>());
            case nlohmann::json::value_t::boolean:
                return std::make_unique<nbt::tag_byte>(static_cast<std::int8_t>(value.get<bool>() ? 1 : 0));
            // JSON numbers carry no width, so integers become doubles as well: 1 turns into 1.0,
            // and an integer beyond 2^53 may be rounded.
            default:
                return std::make_unique<nbt::tag_double>(value.get<double>());
        }
    }

private:
    nbt::TreeAllowance& allowance_;
};

}  // namespace

// The offset counts bytes in the text handed to the parser. Under parse_snbt that is the decoded,
// trimmed and perhaps wrapped copy, so it can differ from the position in the caller's text.
void SnbtParser::fail(const std::string& message) const {
    throw std::runtime_error(message + " (SNBT offset " + std::to_string(position) + ")");
}

void SnbtParser::skip_whitespace() {
    while (position < text_.size() && is_snbt_space(text_[position])) ++position;
}

// Whitespace is skipped even when the byte does not match, so after a false result the position
// rests on the next non-blank byte or at the end.
bool SnbtParser::consume(char byte) {
    skip_whitespace();
    if (position < text_.size() && text_[position] == byte) {
        ++position;
        return true;
    }
    return false;
}

// Picks the form by the first non-blank byte and leaves the position just behind the value.
// Separators after it belong to the caller.
std::unique_ptr<nbt::tag> SnbtParser::parse_value() {
    skip_whitespace();
    if (at_end()) fail("标签值被截断");
    const char next = text_[position];
    if (next == '"' || next == '\'') return std::make_unique<nbt::tag_string>(parse_quoted_string());
    if (next == '[' || next == '{') {
        // Counts open containers, so siblings do not add up: the matching decrement runs once a
        // container is closed. After a failure the count stays raised, which does not matter as
        // parse_snbt discards the parser.
        if (++depth_ > kMaxTypedNbtDepth) fail("SNBT 嵌套层数超过 512");
        auto container = next == '[' ? parse_list() : parse_compound();
        --depth_;
        return container;
    }
    return parse_scalar(read_unquoted_token());
}

// Reads exactly four digits and leaves the position behind them, where append_escape looks for the
// second half of a pair.
char32_t SnbtParser::read_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) fail("Unicode 转义被截断");
        const int digit = hex_digit_value(text_[position++]);
        if (digit < 0) fail("Unicode 转义包含非法十六进制字符");
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

void SnbtParser::append_escape(std::string& out) {
    if (at_end()) fail("字符串转义被截断");
    const char escaped = text_[position++];
    switch (escaped) {
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: out += escaped; return;  // \" \' \/ \\ and any other byte stand for themselves
    }
    char32_t code_point = read_hex4();
    // A low surrogate can only follow a high one. One met first has no character of its own and
    // would produce invalid UTF-8.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) fail("Unicode 低代理项缺少高代理项");
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        if (text_.size() - position < 2 || text_.substr(position, 2) != "\\u") fail("Unicode 高代理项缺少低代理项");
        position += 2;
        const char32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("Unicode 低代理项无效");
        code_point = (code_point - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
    }
    append_utf8(out, code_point);
}

// Expects the position on the opening quote, and only that same quote closes the string, so "it's"
// needs no escape. Returns the decoded text with the position behind the closing quote.
std::string SnbtParser::parse_quoted_string() {
    const char quote = text_[position++];
    std::string out;
    while (true) {
        if (at_end()) fail("字符串没有结束引号");
        const char c = text_[position++];
        if (c == quote) return out;
        if (c == '\\') {
            append_escape(out);
        } else {
            out += c;
        }
    }
}

std::string_view SnbtParser::read_unquoted_token() {
    skip_whitespace();
    const std::size_t start = position;
    while (position < text_.size()) {
        const char c = text_[position];
        // A colon does not end a value, unlike a key in read_compound_key, so minecraft:stone is
        // read whole.
        if (c == ',' || c == ']' || c == '}' || is_snbt_space(c)) break;
        ++position;
    }
    // Catches a missing value, as in {a:} or after the trailing comma in [1,]. It also guarantees
    // parse_scalar a non-empty token, which its call to back() relies on.
    if (position == start) fail("标签值为空");
    return text_.substr(start, position - start);
}

std::unique_ptr<nbt::tag> SnbtParser::parse_scalar(std::string_view token) {
    if (token == "true" || token == "TRUE") return std::make_unique<nbt::tag_byte>(std::int8_t{1});
    if (token == "false" || token == "FALSE") return std::make_unique<nbt::tag_byte>(std::int8_t{0});
    const char last = token.back();
    // The last letter counts as a type suffix only if the rest starts like a number. For "grassd"
    // the rest is "grass", so the whole token, final d included, is kept as a string, and so is a
    // lone "b".
    const bool has_suffix = std::string_view("bBsSlLfFdD").find(last) != std::string_view::npos;
    const std::string_view number = has_suffix ? token.substr(0, token.size() - 1) : token;
    const char first = number.empty() ? '\0' : number.front();
    if (number.empty() || !(first == '+' || first == '-' || (first >= '0' && first <= '9'))) {
        return std::make_unique<nbt::tag_string>(token);
    }
    // Once a token starts like a number it must be a valid one. "128b" and "1.20.1" are errors and
    // do not fall back to strings; such text has to be quoted.
    const auto require = [&](auto parsed, const char* type_name) {
        if (!parsed) fail(std::string(type_name) + " 数值无效");
        return *parsed;
    };
    switch (has_suffix ? last : '\0') {
        case 'b': case 'B':
            return std::make_unique<nbt::tag_byte>(require(parse_snbt_integer<std::int8_t>(number), "byte"));
        case 's': case 'S':
            return std::make_unique<nbt::tag_short>(require(parse_snbt_integer<std::int16_t>(number), "short"));
        case 'l': case 'L':
            return std::make_unique<nbt::tag_long>(require(parse_snbt_integer<std::int64_t>(number), "long"));
        case 'f': case 'F': {
            const auto value = parse_snbt_double(number);
            if (!value) fail("浮点数值无效");
            return std::make_unique<nbt::tag_float>(narrow_to_float(*value));
        }
        case 'd': case 'D': {
            const auto value = parse_snbt_double(number);
            if (!value) fail("浮点数值无效");
            return std::make_unique<nbt::tag_double>(*value);
        }
        default:
            break;
    }
    // Without a suffix, a dot or an exponent makes a double, anything else an int: 1.5 and 1e5 are
    // doubles, 12 is an int, and 3000000000 fails because it does not fit 32 bits without an L.
    if (number.find_first_of(".eE") != std::string_view::npos) {
        const auto value = parse_snbt_double(number);
        if (!value) fail("浮点数值无效");
        return std::make_unique<nbt::tag_double>(*value);
    }
    return std::make_unique<nbt::tag_int>(require(parse_snbt_integer<std::int32_t>(number), "int"));
}

void SnbtParser::count_tree_bytes(std::uint64_t bytes) {
    // Refused here, so that the message carries the offset.
    if (bytes > allowance_.max_tree_bytes() - allowance_.taken()) {
        fail(nbt::tree_budget_message(allowance_.max_tree_bytes()));
    }
    allowance_.take(bytes);
}

std::string SnbtParser::read_compound_key() {
    skip_whitespace();
    // Quotes are the way to write an empty key or one with blanks or colons; an unquoted key must
    // have at least one byte.
    if (!at_end() && (text_[position] == '"' || text_[position] == '\'')) return parse_quoted_string();
    const std::size_t start = position;
    while (position < text_.size()) {
        const char c = text_[position];
        if (is_snbt_space(c) || c == ',' || c == ':' || c == ']' || c == '}') break;
        ++position;
    }
    if (position == start) fail("compound key 为空");
    return std::string(text_.substr(start, position - start));
}

// Entered with the position on the opening brace. After a comma another key is required, so a
// trailing comma fails in read_compound_key.
std::unique_ptr<nbt::tag> SnbtParser::parse_compound() {
    ++position;  // '{'
    auto compound = std::make_unique<nbt::tag_compound>();
    if (consume('}')) return compound;
    while (true) {
        std::string key = read_compound_key();
        if (!consume(':')) fail("compound key 后缺少冒号");
        auto member = parse_value();
        // Charged per member as read, before the tag is moved into the compound. A key that occurs
        // twice is therefore charged twice.
        count_tree_bytes(nbt::member_bytes(key) + nbt::own_tag_bytes(*member));
        compound->put(key, nbt::value(std::move(member)));
        if (consume('}')) return compound;
        if (!consume(',')) fail("compound 项之间缺少逗号");
    }
}

std::unique_ptr<nbt::tag> SnbtParser::parse_list() {
    ++position;  // '['
    skip_whitespace();
    // Looks ahead without moving. The semicolon must directly follow the letter, which separates
    // [B;1b] from a list whose first element is an unquoted string such as [Bob]; the size test
    // keeps the lookahead inside the text.
    if (text_.size() - position >= 2 && text_[position + 1] == ';' &&
        std::string_view("BILbil").find(text_[position]) != std::string_view::npos) {
        return parse_typed_array(text_[position]);
    }
    auto list = std::make_unique<nbt::tag_list>();
    if (consume(']')) return list;
    while (true) {
        auto element = parse_value();
        // An empty list has no settled element type yet, so the first element is accepted whatever
        // it is. Types are not converted: [1,2b] fails as int against byte.
        if (!list->empty() && element->get_type() != list->el_type()) fail("NBT list 包含不同 tag 类型");
        count_tree_bytes(nbt::list_slot_bytes + nbt::own_tag_bytes(*element));
        list->push_back(nbt::value(std::move(element)));
        if (consume(']')) return list;
        if (!consume(',')) fail("list 项之间缺少逗号");
    }
}

// Entered with the position on the letter. Elements go through parse_value and need the matching
// suffix: [B;1b,2b] and [L;1L] are accepted, [B;1,2] is not, because a bare 1 is an int.
std::unique_ptr<nbt::tag> SnbtParser::parse_typed_array(char letter) {
    ++position;  // the letter
    consume(';');
    const ArrayKind kind = array_kind(letter);
    std::vector<std::int64_t> elements;
    if (!consume(']')) {
        while (true) {
            const auto element = parse_value();
            if (!tag_is(*element, kind.element)) fail(kind.wrong_element);
            // Charges eight bytes for each element whatever the array kind, since all are gathered
            // as 64-bit integers first.
            count_tree_bytes(sizeof(std::int64_t));
            switch (kind.element) {
                case nbt::tag_type::Byte: elements.push_back(element->as<nbt::tag_byte>().get()); break;
                case nbt::tag_type::Int: elements.push_back(element->as<nbt::tag_int>().get()); break;
                default: elements.push_back(element->as<nbt::tag_long>().get()); break;
            }
            if (consume(']')) break;
            if (!consume(',')) fail(kind.missing_comma);
        }
    }
    // Narrowing loses nothing, as each element came out of a tag of the target width. The long
    // array takes over the gathered vector without a copy.
    switch (kind.element) {
        case nbt::tag_type::Byte:
            return std::make_unique<nbt::tag_byte_array>(std::vector<std::int8_t>(elements.begin(), elements.end()));
        case nbt::tag_type::Int:
            return std::make_unique<nbt::tag_int_array>(std::vector<std::int32_t>(elements.begin(), elements.end()));
        default:
            return std::make_unique<nbt::tag_long_array>(std::move(elements));
    }
}

// Form decoding: "a%20b+c" gives "a b c", and a literal plus or percent sign must arrive as %2B or
// %25. The output cannot be longer than the input, so the spare bytes remain free for the caller
// to append without a reallocation.
std::string url_percent_decode(std::string_view bytes, std::size_t spare) {
    std::string out;
    out.reserve(bytes.size() + spare);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Needs the percent sign and two more bytes. Checked before indexing, so a text ending
            // in "%4" throws and is not read past its end.
            if (bytes.size() - i < 3) throw std::runtime_error("URL percent escape 被截断");
            const int high = hex_digit_value(bytes[i + 1]);
            const int low = hex_digit_value(bytes[i + 2]);
            if (high < 0 || low < 0) throw std::runtime_error("URL percent escape 无效");
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::unique_ptr<nbt::tag> parse_snbt(std::string_view text, std::uint64_t max_tree_bytes) {
    nbt::TreeAllowance allowance(max_tree_bytes);
    return parse_snbt(text, allowance);
}

std::unique_ptr<nbt::tag> parse_snbt(std::string_view text, nbt::TreeAllowance& allowance) {
    // One working copy of the text, decoded, trimmed and wrapped in place,
    // stands beside the tree while it is built.
    const nbt::HeldBytes working_copy(allowance, nbt::allocation_bytes(text.size() + kWrapBytes + 1));
    std::string prepared = url_percent_decode(text, kWrapBytes);
    const std::string_view kept = trim_whitespace(prepared);
    // Blank text yields a null tree, which snbt_root_to_le_bytes turns into empty output.
    if (kept.empty()) return nullptr;
    // The offset is taken before any erase, since erasing changes the buffer that kept views. The
    // tail goes first; cutting the front first would shift the text and make the tail's offset
    // wrong.
    const auto first = static_cast<std::size_t>(kept.data() - prepared.data());
    prepared.erase(first + kept.size());
    prepared.erase(0, first);
    // A text such as "":{a:1b} is a bare member with an empty name. Braces make it {"":{a:1b}},
    // and snbt_root_to_le_bytes later unwraps the inner compound.
    if (prepared.size() >= 2 && prepared[0] == '"' && prepared[1] == '"') {
        prepared.insert(prepared.begin(), '{');
        prepared.push_back('}');
    }
    if (prepared.front() == '{' || prepared.front() == '[') {
        SnbtParser parser(prepared, allowance);
        auto root = parser.parse_value();
        parser.skip_whitespace();
        if (!parser.at_end()) parser.fail("根标签后存在多余内容");
        return root;
    }
    // Text with neither bracket is not parsed as a scalar: 5 becomes a compound whose empty key
    // holds the string "5".
    auto root = std::make_unique<nbt::tag_compound>();
    root->put("", nbt::value(std::make_unique<nbt::tag_string>(prepared)));
    return root;
}

// Owns the tree until the bytes are written, then frees it. A null root gives no bytes, and a list
// root, which parse_snbt can return, is refused here.
std::vector<std::uint8_t> snbt_root_to_le_bytes(std::unique_ptr<nbt::tag> root, nbt::TreeAllowance& allowance) {
    if (!root) return {};
    if (root->get_type() != nbt::tag_type::Compound) throw std::runtime_error("NBT 根标签不是 compound");
    const auto& compound = root->as<nbt::tag_compound>();
    const nbt::tag* serialised = &compound;
    // A compound under the empty key is written in place of the root, and its siblings are left
    // out. Any other type there, such as the string parse_snbt stores for plain text, leaves the
    // root itself to be written.
    if (const auto inner = compound.find(""); inner != compound.end() && inner->second.get_type() == nbt::tag_type::Compound) {
        serialised = &inner->second.get();
    }
    return nbt_to_le_bytes(*serialised, allowance);
}

std::unique_ptr<nbt::tag> json_value_to_nbt(const nlohmann::json& value, std::uint64_t max_tree_bytes) {
    nbt::TreeAllowance allowance(max_tree_bytes);
    return json_value_to_nbt(value, allowance);
}

std::unique_ptr<nbt::tag> json_value_to_nbt(const nlohmann::json& value, nbt::TreeAllowance& allowance) {
    return JsonTreeBuilder(allowance).convert(value, 0);
}

Result<std::vector<std::uint8_t>> json_to_nbt(const nlohmann::json& object, std::uint64_t max_tree_bytes) {
    nbt::TreeAllowance allowance(max_tree_bytes);
    return json_to_nbt(object, allowance);
}

Result<std::vector<std::uint8_t>> json_to_nbt(const nlohmann::json& object, nbt::TreeAllowance& allowance) {
    try {
        return make_value(snbt_root_to_le_bytes(json_value_to_nbt(object, allowance), allowance));
    } catch (const std::exception& error) {
        return make_failure<std::vector<std::uint8_t>>(kJsonPrefix + error.what());
    }
}

namespace {

// The tree of a document no longer needed once the tree is made: the
// document is freed before the tree is written out.
Result<std::vector<std::uint8_t>> consume_json_to_nbt(nlohmann::json& document, nbt::TreeAllowance& allowance) {
    try {
        std::unique_ptr<nbt::tag> tree = json_value_to_nbt(document, allowance);
        // The document has to be measured while it is still whole, so this precedes the
        // dismantling. The returned bytes are then available for writing the tree out.
        allowance.give_back(json_document_bytes(document));
        dismantle_json(document);
        return make_value(snbt_root_to_le_bytes(std::move(tree), allowance));
    } catch (const std::exception& error) {
        return make_failure<std::vector<std::uint8_t>>(kJsonPrefix + error.what());
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> parse_typed_nbt(std::string_view text, std::uint64_t max_tree_bytes) {
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.empty()) return make_value(std::vector<std::uint8_t>{});
    try {
        // The document stays while the tree is made of it, so both count in one allowance.
        nbt::TreeAllowance allowance(max_tree_bytes);
        // The document is charged to the allowance as well, so text and tree size share one bound.
        nlohmann::json document = parse_bounded_json(trimmed, allowance);
        const JsonTeardown document_teardown(document);
        if (!document.is_object()) {
            // The text is read again as SNBT: what the document took is freed first.
            dismantle_json(document);
            // A fresh allowance, because the document charged to the first one is already gone.
            nbt::TreeAllowance snbt_allowance(max_tree_bytes);
            return make_value(snbt_root_to_le_bytes(parse_snbt(trimmed, snbt_allowance), snbt_allowance));
        }
        // When this member is a string, its SNBT is the whole result and the other members are
        // ignored. With any other type the entire object is converted as JSON. The parser reads
        // from the document's own string, so the document must outlive the call.
        const auto wrapped = document.find("blockCompleteNBT");
        if (wrapped != document.end() && wrapped->is_string()) {
            return make_value(
                snbt_root_to_le_bytes(parse_snbt(wrapped->get_ref<const std::string&>(), allowance), allowance));
        }
        return consume_json_to_nbt(document, allowance);
    } catch (const std::exception& error) {
        return make_failure<std::vector<std::uint8_t>>(kSnbtPrefix + error.what());
    }
}

// Malformed text becomes empty bytes, just as blank text does, but exceeding the size bound still
// throws, so an oversized tree is not mistaken for an absent one.
std::vector<std::uint8_t> parse_typed_nbt_or_drop(std::string_view text, std::uint64_t max_tree_bytes) {
    Result<std::vector<std::uint8_t>> parsed = parse_typed_nbt(text, max_tree_bytes);
    if (parsed.ok) return std::move(parsed.value);
    // Parse errors never quote the text, so only the bound's refusal begins so.
    const std::string refusal = nbt::tree_budget_message(max_tree_bytes);
    // Matching by prefix works for SNBT errors too, because the parser adds its offset after the
    // message. The bound must be the one given to parse_typed_nbt, since the refusal text is built
    // from it.
    if (parsed.error.starts_with(kSnbtPrefix + refusal) || parsed.error.starts_with(kJsonPrefix + refusal)) {
        throw std::runtime_error(parsed.error);
    }
    return {};
}

}  // namespace korvel
