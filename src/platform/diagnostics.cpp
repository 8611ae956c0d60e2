/*
 * Writes diagnostic lines to standard error and answers for the library's environment variables.
 * Nothing is kept between calls, so a changed variable shows in the next one. Switches look at
 * presence alone, while numbers come back empty when the text does not parse.
 */
#include "platform/diagnostics.hpp"

#include <unistd.h>

#include <string>

#include "platform/environment.hpp"

namespace korvel::platform {

void diagnostic_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        // Gives the rest of the line up on an error; a negative count must not reach the
        // subtraction below, where it would make left grow.
        if (written <= 0) return;
        // After a partial write the loop goes on behind it: 12 of 20 bytes written leave 8.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool profile_enabled() { return env_present(kProfileVariable); }

bool profile_detail_enabled() { return env_present(kProfileDetailVariable); }

bool verify_enabled() { return env_present(kVerifyVariable); }

bool mcfunction_palette_disabled() { return env_present(kMcFunctionNoPaletteVariable); }

std::optional<std::uint64_t> world_encode_threads() { return env_decimal(kWorldEncodeThreadsVariable); }

// With the value "abc" this is true while world_encode_threads() is empty.
bool world_encode_threads_set() { return env_present(kWorldEncodeThreadsVariable); }

std::optional<std::uint64_t> schem_materialize_threads() { return env_decimal(kSchemMaterializeThreadsVariable); }

std::optional<std::uint64_t> mcfunction_parse_threads() { return env_decimal(kMcFunctionParseThreadsVariable); }

bool mcfunction_parse_threads_set() { return env_present(kMcFunctionParseThreadsVariable); }

std::optional<std::uint64_t> bdx_chunk_cache_chunks() { return env_decimal(kBdxChunkCacheVariable); }

std::optional<std::uint64_t> bdx_cold_cache_megabytes() { return env_decimal(kBdxColdCacheVariable); }

std::optional<std::uint64_t> tibi_max_decoded_megabytes() { return env_decimal(kTibiMaxDecodedVariable); }

std::optional<std::filesystem::path> temporary_directory_variable() {
    const std::optional<std::string> folder = env_text(kTemporaryDirectoryVariable);
    if (!folder || folder->empty()) return std::nullopt;
    return std::filesystem::path(*folder);
}

}  // namespace korvel::platform
