// The JSON shape probe over arbitrary bytes, read through the token window as
// detection reads a file: it must finish, answer a catalogue id or nothing,
// and never crash however the input is nested.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api/json_format_probe.hpp"
#include "formats/common/json_windowed_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    korvel::JsonTokenWindow window(*input.rdbuf(), korvel::AnyLengthJsonStrings{});
    korvel::JsonFormatProbe probe;
    bool completed = false;
    try {
        completed = korvel::parse_json_through(window, probe);
    } catch (const std::runtime_error&) {
        return 0;  // the window refused a number
    }
    if (completed) {
        const auto verdict = probe.verdict();
        if (verdict.decided && (verdict.id < 13 || verdict.id > 36)) std::abort();
    }
    return 0;
}
