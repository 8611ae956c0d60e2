// Feeds arbitrary bytes to the ZIP reader as an archive file, and to the entry
// name check and the inflater directly. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input_file.hpp"
#include "world/zip_reader.hpp"

namespace fs = std::filesystem;

namespace {

void extract_as_file(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = korvel::fuzz::write_input_file("input.zip", data, size);
    const fs::path destination = korvel::fuzz::scratch_folder() / "out";
    // The limit keeps declared sizes, and so the files written, small. The
    // entries that later ones of their path replace are listed too.
    std::vector<korvel::zip::EntryBytes> shadowed;
    (void)korvel::extract_zip_archive(archive, destination, 1 << 20, {}, &shadowed);
    std::error_code ec;
    fs::remove_all(destination, ec);
}

void inflate_directly(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream output;
    std::vector<unsigned char> in(4096), out(4096);
    (void)korvel::inflate_entry(input, output, static_cast<std::uint32_t>(size), 1 << 16, 0, "entry", in, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvel::is_safe_zip_entry_path(std::string_view(reinterpret_cast<const char*>(data), size));
    inflate_directly(data, size);
    extract_as_file(data, size);
    return 0;
}
