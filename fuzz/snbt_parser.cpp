// Feeds arbitrary text to the typed NBT text parser and to the block-state
// text functions. Failures are expected; crashes, hangs, runaway allocations
// and successful parses whose bytes do not read back as NBT are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "blocks/state_text.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "nbt/io/stream_reader.hpp"

namespace {

void check_reads_back(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::istringstream stream(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    try {
        auto root = nbt::io::read_compound(stream, endian::little);
        if (!root.second) __builtin_trap();
    } catch (const std::exception&) {
        __builtin_trap();
    }
}

void exercise_state_texts(std::string_view text) {
    const std::string canonical = korvel::canonical_state_text(text);
    if (korvel::canonical_state_text(canonical) != canonical) __builtin_trap();
    (void)korvel::conversion_order_key(text);
    (void)korvel::split_state_properties(text);
    (void)korvel::parse_state_property_map(text);
    (void)korvel::normalize_state_value(std::string(text));
    (void)korvel::parse_state_number(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = korvel::parse_typed_nbt(text);
    if (result.ok) check_reads_back(result.value);
    exercise_state_texts(text);
    return 0;
}
