#pragma once
// Row stripes of the Schem writer: one temporary file per chunk row holding
// that row's palette indices layer by layer (y ascending), and the merge that
// interleaves them, layer by layer, into the BlockData byte array.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_progress.hpp"
#include "platform/result.hpp"
#include "platform/files.hpp"

namespace nbt::io {
class stream_writer;
}

namespace korvel {

struct SchemStripe {
    platform::SpoolFile file;
    // Height + 1 entries: where each layer starts; the last is the file's size.
    std::vector<std::uint64_t> layer_offsets;

    std::uint64_t size() const { return layer_offsets.empty() ? 0 : layer_offsets.back(); }
};

// Removes the stripe files that ended runs left in the system temporary
// folder; a writer calls it once, before its first stripe.
void remove_schem_stripe_leftovers();

// A new, empty stripe file in the system temporary folder, open for writing.
Result<SchemStripe> create_schem_stripe();

// The failure of a write into the stripe's file: the writer's text, the
// file and the system's reason.
std::string schem_stripe_write_failure(const SchemStripe& stripe);

// Writes what is buffered and closes the stripe's file: the stripe, or the
// failure of its last writes.
Result<SchemStripe> close_schem_stripe(SchemStripe stripe);

// Writes the Byte_Array entry `name` whose payload is, for each layer y, the
// layer-y bytes of every stripe in row order. At most max_open_stripes stripe
// files are held open at once: past that, groups of stripes are first merged
// into combined stripes of the same shape, as often as needed. Each layer
// written is reported to `progress`.
Result<void> merge_schem_stripes(nbt::io::stream_writer& writer, std::string_view name,
                                 std::vector<SchemStripe>& stripes, std::int32_t height, std::uint64_t total_bytes,
                                 std::size_t copy_buffer_size, std::size_t max_open_stripes, OutputProgress& progress);

// Removes every stripe file (errors ignored) and forgets the stripes.
void remove_schem_stripes(std::vector<SchemStripe>& stripes) noexcept;

}  // namespace korvel
