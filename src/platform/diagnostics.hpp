#pragma once
// Every environment variable the library reads, read only here: diagnostic
// switches, tuning of thread counts and caches, one decoding limit and the
// system's temporary folder. None is needed for normal use.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvel::platform {

inline constexpr const char* kProfileVariable = "KORVEL_PROFILE";
inline constexpr const char* kProfileDetailVariable = "KORVEL_PROFILE_DETAIL";
inline constexpr const char* kVerifyVariable = "KORVEL_VERIFY";
inline constexpr const char* kWorldEncodeThreadsVariable = "KORVEL_WORLD_ENCODE_THREADS";
inline constexpr const char* kSchemMaterializeThreadsVariable = "KORVEL_SCHEM_MATERIALIZE_THREADS";
inline constexpr const char* kMcFunctionParseThreadsVariable = "KORVEL_MCFUNCTION_PARSE_THREADS";
inline constexpr const char* kMcFunctionNoPaletteVariable = "KORVEL_MCFUNCTION_NO_PALETTE";
inline constexpr const char* kBdxChunkCacheVariable = "KORVEL_BDX_CHUNK_CACHE";
inline constexpr const char* kBdxColdCacheVariable = "KORVEL_BDX_COLD_CACHE_MB";
inline constexpr const char* kTibiMaxDecodedVariable = "KORVEL_TIBI_MAX_DECODED_MB";
inline constexpr const char* kTemporaryDirectoryVariable = "TMPDIR";

// Writes the line and a line feed to standard error as one write, so lines from
// several threads never interleave.
void diagnostic_line(std::string_view line);

// Switches, read on each call (set to anything, even empty, is on):
// KORVEL_PROFILE: one timing line per conversion, placement or write stage;
bool profile_enabled();
// KORVEL_PROFILE_DETAIL: counters of the world side and the subchunk codec;
bool profile_detail_enabled();
// KORVEL_VERIFY: a checksum line of what a Schem placement wrote;
bool verify_enabled();
// KORVEL_MCFUNCTION_NO_PALETTE: the MCFunction writer fetches chunks, not palettes.
bool mcfunction_palette_disabled();

// Whole unsigned decimal numbers (empty when unset or not such a number).
// Whether a thread-count variable is set at all matters on its own: a set but
// unreadable count still overrides a caller's automatic choice.
std::optional<std::uint64_t> world_encode_threads();
bool world_encode_threads_set();
std::optional<std::uint64_t> schem_materialize_threads();
std::optional<std::uint64_t> mcfunction_parse_threads();
bool mcfunction_parse_threads_set();
std::optional<std::uint64_t> bdx_chunk_cache_chunks();
std::optional<std::uint64_t> bdx_cold_cache_megabytes();
std::optional<std::uint64_t> tibi_max_decoded_megabytes();

// TMPDIR when set and not empty.
std::optional<std::filesystem::path> temporary_directory_variable();

}  // namespace korvel::platform
