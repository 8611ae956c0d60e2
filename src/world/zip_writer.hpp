#pragma once
// Packs a world folder into a single-volume ZIP archive without ZIP64, in one
// forward pass: every regular file becomes a raw-DEFLATE entry whose CRC-32 and
// sizes follow its data in a data descriptor, every folder an empty stored
// entry named with a trailing slash; each carries its modification time.
// Entries kept from an earlier archive are copied as they were.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "world/zip_records.hpp"

namespace korvel {

namespace detail {
class BoundedThreadPool;
}

// Where entries are deflated: blocks of 1 MiB on the pool's workers, at most
// `blocks_in_flight` of them read ahead of the archive's output; without a
// pool, on the calling thread.
struct ArchiveDeflateWorkers {
    detail::BoundedThreadPool* pool = nullptr;
    std::size_t blocks_in_flight = 1;
};

// Entries of an earlier archive that go into the new one byte for byte: the
// ones a later entry of the same path replaced when it was unpacked.
struct CopiedArchiveEntries {
    std::filesystem::path archive;
    std::vector<zip::EntryBytes> entries;
};

// Writes every folder and regular file below the folder, in component-wise path order,
// into the archive (created or truncated). A non-zero limit bounds both the
// sum of the file sizes and the archive's size. On failure the partly written
// archive is left for the caller to remove. The progress, when set, counts the
// files. Each copied entry goes just before the folder's entry of its path,
// so that the folder's own stays the last of that path, the one unpacked.
Result<void> pack_world_archive(const std::filesystem::path& folder, const std::filesystem::path& archive_path,
                                std::uint64_t temporary_file_limit_bytes, const StageProgress& progress = {},
                                const ArchiveDeflateWorkers& workers = {}, const CopiedArchiveEntries& copied = {});

}  // namespace korvel
