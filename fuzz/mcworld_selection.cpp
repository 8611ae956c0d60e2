// Feeds arbitrary bytes to the world selection scanner, as a name and as the
// contents of a level.dat. No selection is the usual answer; crashes, hangs
// and corners that were not in the text are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/default_memory_budget.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world/mcworld_selection.hpp"

namespace {

const std::filesystem::path& level_dat_file() {
    static const std::filesystem::path file = [] {
        auto path = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_fuzz_level_dat_");
        std::atexit([] { korvel::platform::remove_quietly(level_dat_file()); });
        return path;
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A selection needs both brackets of its pattern in the text.
    if (korvel::parse_selection(text) && text.find("]~[") == std::string_view::npos) __builtin_trap();
    {
        std::ofstream out(level_dat_file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    (void)korvel::selection_from_level_dat(level_dat_file(), korvel::kDefaultSoftMemoryBudget);
    return 0;
}
