#include "blocks/asset_json.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/decimal_conversion.hpp"
#include "platform/memory_advice.hpp"

namespace korvel {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

inline constexpr std::size_t kDeepestNesting = simdjson::DEFAULT_MAX_DEPTH;

// "-0" reads as a signed integer in the library's model but cannot be told
// from "0" after the fast parse; such a document takes the library's path.
bool has_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const std::size_t next = at + 2;
        if (next >= text.size()) return true;
        const char c = text[next];
        if ((c < '0' || c > '9') && c != '.' && c != 'e' && c != 'E') return true;
    }
    return false;
}

// Rewrites a signed zero, which the fast parser would read as "0", as -0.0
// when it is to read as a signed number: every read treats both alike, a
// signed number that wraps to 0. Iterative, and refuses what the fast parser
// would refuse for depth, so that printing the value cannot exhaust the stack.
void prepare_for_reparse(nlohmann::json& root, SignedZero signed_zero) {
    const bool rewrite_zero = signed_zero == SignedZero::signed_number;
    std::vector<std::pair<nlohmann::json*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_structured()) {
            if (depth > kDeepestNesting) throw std::runtime_error(simdjson::error_message(simdjson::DEPTH_ERROR));
            for (nlohmann::json& child : *value) pending.emplace_back(&child, depth + 1);
        } else if (rewrite_zero && value->is_number_integer() && !value->is_number_unsigned() &&
                   value->get<std::int64_t>() == 0) {
            *value = -0.0;
        }
    }
}

// The parser's buffers that each file fills once, as far as its capacities reach.
void advise_parser_buffers(dom::parser& parser, void (*advise)(const void*, std::size_t) noexcept) {
    if (parser.implementation && parser.capacity() > 0) {
        advise(parser.implementation->structural_indexes.get(), parser.capacity() * sizeof(std::uint32_t));
    }
    if (parser.doc.capacity() > 0) {
        advise(parser.doc.tape.get(), parser.doc.capacity() * sizeof(std::uint64_t));
        advise(parser.doc.string_buf.get(), parser.doc.capacity() / 3 * 5);
    }
}

// Sizes the parser for a document of that many bytes and asks huge pages
// behind its buffers: they are filled once per file, and first touch of each
// small page costs more than parsing it. Buffers about to be freed give their
// huge pages back first (the allocator may reuse their memory for small blocks).
void prepare_parser(dom::parser& parser, std::size_t bytes) {
    const bool grow_indexes = parser.capacity() < bytes;
    const bool grow_document = parser.doc.capacity() < bytes;
    if (!grow_indexes && !grow_document) return;
    advise_parser_buffers(parser, platform::release_huge_pages);
    if (grow_indexes && parser.allocate(bytes) != simdjson::SUCCESS) return;  // the parse reports it
    if (grow_document && parser.doc.allocate(bytes) != simdjson::SUCCESS) return;
    advise_parser_buffers(parser, platform::advise_huge_pages);
}

JsonNumberView number_view_of(AssetValue value) {
    JsonNumberView view;
    view.type_name = asset_type_name(value);
    switch (value.type()) {
        case dom::element_type::INT64:
            view.kind = JsonNumberView::Kind::integer;
            view.bits = static_cast<std::uint64_t>(value.get_int64().value_unsafe());
            break;
        case dom::element_type::UINT64:
            view.kind = JsonNumberView::Kind::integer;
            view.bits = value.get_uint64().value_unsafe();
            break;
        case dom::element_type::DOUBLE:
            view.kind = JsonNumberView::Kind::floating;
            view.floating = value.get_double().value_unsafe();
            break;
        case dom::element_type::BOOL:
            view.kind = JsonNumberView::Kind::boolean;
            view.bits = value.get_bool().value_unsafe() ? 1 : 0;
            break;
        default: break;
    }
    return view;
}

}  // namespace

const char* asset_type_name(AssetValue value) {
    switch (value.type()) {
        case dom::element_type::ARRAY: return "array";
        case dom::element_type::OBJECT: return "object";
        case dom::element_type::STRING: return "string";
        case dom::element_type::BOOL: return "boolean";
        case dom::element_type::NULL_VALUE: return "null";
        default: return "number";
    }
}

AssetFileStatus asset_file_status(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Anything but a plain absence is attempted, so an unreadable file reports itself.
    return status.type() == fs::file_type::not_found ? AssetFileStatus::missing : AssetFileStatus::present;
}

std::optional<AssetValue> AssetJsonReader::read(const fs::path& path) {
    std::error_code error;
    // A folder opens on some systems but never reads; report it as unopenable.
    if (fs::is_directory(path, error)) return std::nullopt;
    file_.emplace();
    if (file_->map(path, simdjson::SIMDJSON_PADDING)) return parse_mapped(file_->bytes());
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) return std::nullopt;
    return parse_through_library(stream);
}

AssetJsonReader::~AssetJsonReader() { advise_parser_buffers(parser_, platform::release_huge_pages); }

void AssetJsonReader::release() {
    advise_parser_buffers(parser_, platform::release_huge_pages);
    parser_ = simdjson::dom::parser();
    file_.reset();
    rewritten_ = simdjson::padded_string();
}

AssetValue AssetJsonReader::parse_mapped(std::string_view padded_bytes) {
    if (!has_negative_zero(padded_bytes)) {
        prepare_parser(parser_, padded_bytes.size());
        auto parsed = parser_.parse(reinterpret_cast<const std::uint8_t*>(padded_bytes.data()), padded_bytes.size(),
                                    false);
        if (parsed.error() == simdjson::SUCCESS) return parsed.value_unsafe();
    }
    // Trailing text, integers past 64 bits, a signed zero or a syntax error:
    // the library reads the first value as ever and reports its own errors.
    std::istringstream stream{std::string(padded_bytes)};
    return parse_through_library(stream);
}

AssetValue AssetJsonReader::parse_through_library(std::istream& stream) {
    nlohmann::json root;
    stream >> root;
    prepare_for_reparse(root, signed_zero_);
    rewritten_ = simdjson::padded_string(root.dump());
    auto parsed = parser_.parse(rewritten_);
    if (parsed.error() != simdjson::SUCCESS) throw std::runtime_error(simdjson::error_message(parsed.error()));
    return parsed.value_unsafe();
}

std::vector<AssetMember> object_members(AssetValue object) {
    std::vector<AssetMember> members;
    if (!is_object(object)) return members;
    const dom::object fields = object.get_object().value_unsafe();
    members.reserve(fields.size());
    for (const dom::key_value_pair field : fields) members.push_back({field.key, field.value});
    const auto by_key = [](const AssetMember& a, const AssetMember& b) { return a.key < b.key; };
    if (!std::is_sorted(members.begin(), members.end(), by_key)) std::stable_sort(members.begin(), members.end(), by_key);
    // Of a repeated key the last one counts, as when later members overwrite earlier ones.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        members[kept++] = members[i];
    }
    members.resize(kept);
    return members;
}

std::optional<AssetValue> find_member(AssetValue object, std::string_view key) {
    if (!is_object(object)) return std::nullopt;
    std::optional<AssetValue> found;
    const dom::object fields = object.get_object().value_unsafe();
    for (const dom::key_value_pair field : fields) {
        if (field.key == key) found = field.value;
    }
    return found;
}

std::size_t child_count(AssetValue value) {
    if (is_object(value)) return value.get_object().value_unsafe().size();
    if (is_array(value)) return value.get_array().value_unsafe().size();
    return 0;
}

bool is_unsigned_integer(AssetValue value) {
    if (value.type() == dom::element_type::UINT64) return true;
    return value.type() == dom::element_type::INT64 && value.get_int64().value_unsafe() >= 0;
}

std::string_view asset_string(AssetValue value) {
    if (!is_string(value)) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be string, but is ") + asset_type_name(value), nullptr);
    }
    return value.get_string().value_unsafe();
}

std::uint32_t asset_number_as_u32(AssetValue value) { return json_number_as_u32(number_view_of(value)); }

std::uint64_t asset_number_as_u64(AssetValue value) { return json_number_as_u64(number_view_of(value)); }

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
