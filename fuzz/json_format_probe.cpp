// The JSON shape probe over arbitrary bytes: it must finish, answer a
// catalogue id or nothing, and never crash however the input is nested.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/json_format_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::JsonFormatProbe probe;
    const char* begin = reinterpret_cast<const char*>(data);
    const bool completed = nlohmann::json::sax_parse(begin, begin + size, &probe);
    if (completed) {
        const auto verdict = probe.verdict();
        if (verdict.decided && (verdict.id < 13 || verdict.id > 36)) std::abort();
    }
    return 0;
}
