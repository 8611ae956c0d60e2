/*
 * Loads a TIBI file or byte buffer into the reader's command list, origin, extent and non-air
 * count. Both inputs become an opener that the load calls twice: one pass measures the payload,
 * the key is derived from that, and the next pass writes the unscrambled spool that is then
 * parsed. Options must be set before reading, since they decide the cap, budget and spool folder.
 * A read starts by clearing the previous structure and its offset, so an offset has to be set
 * afterwards.
 */
#include "formats/command_streams/tibi_reader.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "core/byte_units.hpp"
#include "formats/command_streams/tibi_key.hpp"
#include "formats/command_streams/tibi_payload.hpp"
#include "formats/command_streams/tibi_spool.hpp"
#include "platform/diagnostics.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kMinimumTibiBudget = 524288;
constexpr std::uint64_t kDecodedCapLimit = 2147483648ull;
constexpr std::uint64_t kMaxDecodedMegabytes = kDecodedCapLimit / kMiB;
constexpr std::uint64_t kMinimumCap = 16;

// The path is copied into the opener, and each pass checks and opens the file anew, so a file that
// vanishes between passes is reported.
TibiInputOpener file_opener(const std::filesystem::path& path) {
    return [path]() -> std::unique_ptr<std::istream> {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(path, error);
        if (error) throw std::runtime_error("cannot stat TIBI file: " + platform::narrow_path_text(path));
        if (size == 0) throw std::runtime_error("TIBI compressed size is invalid");
        auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!in->is_open()) throw std::runtime_error("cannot open TIBI file: " + platform::narrow_path_text(path));
        return in;
    };
}

// Only the span is captured, so the caller's bytes must outlive the read; each pass copies them
// into its own stream.
TibiInputOpener memory_opener(std::span<const std::uint8_t> bytes) {
    return [bytes]() -> std::unique_ptr<std::istream> {
        if (bytes.empty()) throw std::runtime_error("TIBI compressed size is invalid");
        return std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                                    std::ios::binary);
    };
}

// The payload length enters as decimal text without the header: 1015 decoded bytes give "1000".
// The caller must have ensured at least 15 bytes, or the subtraction wraps.
Md5Digest tibi_key(const TibiPassResult& measured) {
    const std::string_view header(reinterpret_cast<const char*>(measured.header.data()), kTibiHeaderBytes);
    const std::string length = std::to_string(measured.decoded_length - kTibiHeaderBytes);
    return md5_digest({header, kTibiKeyText, length});
}

}  // namespace

TibiReader::TibiReader(const RuntimeRegistry& registry) : registry_(registry) {}

void TibiReader::set_options(std::uint64_t soft_memory_budget, bool allow_temporary_spool,
                             std::filesystem::path temporary_directory, std::uint64_t temporary_file_limit_bytes) {
    soft_memory_budget_ = effective_soft_memory_budget(soft_memory_budget);
    allow_temporary_spool_ = allow_temporary_spool;
    temporary_directory_ = std::move(temporary_directory);
    temporary_file_limit_bytes_ = temporary_file_limit_bytes;
    // The index is sized from the memory budget, so it is dropped here and rebuilt at the next
    // request.
    index_.clear();
}

void TibiReader::set_offset(BlockPos offset) {
    extent_.set_offset(offset);
    // Command boxes are indexed with the offset applied, so an index built for the old offset
    // would find the wrong columns.
    index_.clear();
}

// Clears what a read produced and keeps the options, which the next read still needs.
void TibiReader::reset() {
    commands_.clear();
    origin_ = BlockPos{};
    extent_ = OffsetExtent{};
    non_air_count_ = 0;
    index_.clear();
}

// A limit set by the caller wins but is lowered to 2 GiB at most. The variable is not lowered:
// zero or more than 2048 is ignored in favour of 2 GiB, and 64 gives 67108864 bytes.
std::uint64_t TibiReader::decoded_cap() const {
    if (temporary_file_limit_bytes_ != 0) return std::min(temporary_file_limit_bytes_, kDecodedCapLimit);
    // The variable stands in for the limit a caller did not set.
    const std::optional<std::uint64_t> megabytes = platform::tibi_max_decoded_megabytes();
    if (!megabytes || *megabytes == 0 || *megabytes > kMaxDecodedMegabytes) return kDecodedCapLimit;
    return *megabytes * kMiB;
}

Result<void> TibiReader::read(const std::filesystem::path& path) { return read_input(file_opener(path)); }

Result<void> TibiReader::read_bytes(std::span<const std::uint8_t> bytes) { return read_input(memory_opener(bytes)); }

Result<void> TibiReader::read_input(const TibiInputOpener& open) {
    reset();
    Result<void> read = result_of_throwing("parse TIBI failed: ", [&] {
        if (!allow_temporary_spool_) {
            throw std::runtime_error(
                "capability error: TIBI reader requires a seekable temporary decoded spool because its XOR key "
                "depends on decoded length; allow_temporary_spool=false");
        }
        if (soft_memory_budget_ < kMinimumTibiBudget) throw std::runtime_error("TIBI reader soft_memory_budget must be at least 512 KiB");
        const std::uint64_t cap = decoded_cap();
        // Sixteen bytes are the 15-byte header and one byte of payload.
        if (cap < kMinimumCap) throw std::runtime_error("TIBI temporary_file_limit is too small for the decoded header and payload");
        const TibiPassResult measured = measure_tibi_payload(open, cap);
        if (measured.decoded_length < kTibiHeaderBytes || measured.header_captured < kTibiHeaderBytes) {
            throw std::runtime_error("TIBI decoded payload is shorter than 15-byte header");
        }
        const Md5Digest key = tibi_key(measured);
        platform::CreatedEntry folder = create_tibi_spool_dir(temporary_directory_);
        // The path must be taken before the folder entry is moved into the guard.
        const std::filesystem::path spool_file = folder.path / "decoded.bin";
        // Declared outside the block below, so the output stream is closed before the guard is
        // destroyed, also when something throws.
        const TibiSpoolGuard guard(std::move(folder), spool_file);
        {
            std::ofstream spool(spool_file, std::ios::binary | std::ios::trunc);
            if (!spool.is_open()) {
                throw std::runtime_error("TIBI reader cannot create temporary decoded spool: " +
                                         platform::narrow_path_text(spool_file));
            }
            // Runs when the measurement is complete and the second pass has not yet opened the
            // input.
            if (between_passes_) between_passes_();
            const TibiPassResult spooled = spool_tibi_payload(open, cap, measured, key, spool);
            // The key and the parser's length come from the first pass, so the second must
            // reproduce both values; growth already fails inside the pass.
            if (spooled.decoded_length != measured.decoded_length || spooled.header != measured.header) {
                throw std::runtime_error("TIBI input changed between raw DEFLATE passes");
            }
            // Buffered bytes may fail to reach the disk only at the flush or close, so both are
            // checked before the file is parsed.
            if (!spool.flush()) throw std::runtime_error("TIBI temporary decoded spool flush failed");
            spool.close();
            if (spool.fail()) throw std::runtime_error("TIBI temporary decoded spool close failed");
        }
        TibiPayload payload = parse_tibi_payload(spool_file, measured.decoded_length, soft_memory_budget_, registry_);
        // The members are filled only once the whole payload has parsed.
        commands_ = std::move(payload.commands);
        origin_ = payload.origin;
        extent_.base_size = payload.extent;
        extent_.set_offset(BlockPos{});
        non_air_count_ = payload.non_air_count;
    });
    // A failed read leaves an empty structure, not the previous one.
    if (!read.ok) reset();
    return read;
}

}  // namespace korvel
