/*
 * Joins the temporary files of a Schem writer into one Byte_Array, taking layer y of every file
 * before layer y + 1 of any. A stripe is created, filled by the caller through its stream, closed
 * and then merged; the merge reopens the files by path, so closing has to come first. When more
 * stripes exist than may be open together, groups are first folded into wider stripes. All copying
 * relies on layer_offsets for the bytes each stripe gives to a layer, and reads each file once
 * from front to back.
 */
#include "formats/schem/schem_stripes.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <span>

#include "nbt/io/stream_writer.hpp"
#include "nbt/tag.hpp"
#include "platform/leftovers.hpp"
#include "platform/output_file_buffer.hpp"

namespace korvel {
namespace {

// The array length is written as a signed 32-bit number, so 2,147,483,647 bytes is the most that
// fits.
constexpr std::uint64_t kInt32Limit = 2'147'483'648ull;  // 2^31
constexpr const char* kStripePrefix = "korvel_schem_";
constexpr const char* kOpenFailure = "无法读取 Schem 临时 BlockData";
constexpr const char* kStripeTruncated = "读取 Schem 临时 BlockData 时文件被截断";
constexpr const char* kStripeWriteFailure = "写入 Schem 临时 BlockData 失败";

// The stripe files of one merge step, opened for sequential reading.
class StripeReaders {
public:
    Result<void> open(std::span<SchemStripe> stripes) {
        readers_.clear();
        readers_.reserve(stripes.size());
        for (SchemStripe& stripe : stripes) {
            auto reader = std::make_unique<std::ifstream>(stripe.file.path(), std::ios::binary);
            if (!reader->is_open()) {
                readers_.clear();
                return make_error(kOpenFailure);
            }
            readers_.push_back(std::move(reader));
        }
        return make_ok();
    }

    std::ifstream& operator[](std::size_t i) { return *readers_[i]; }
    void close() { readers_.clear(); }

private:
    std::vector<std::unique_ptr<std::ifstream>> readers_;
};

// Copies layer y of every stripe, in order, to out; false names the failure.
Result<void> copy_layer(std::span<SchemStripe> stripes, StripeReaders& readers, std::size_t y,
                        std::vector<char>& buffer, std::ostream& out, const char* write_failure) {
    // Nothing seeks here: each reader already stands at the start of layer y, because the callers
    // ask for y = 0, 1, 2 and so on without a gap. With offsets 0, 5, 9, layer 1 is the 4 bytes
    // that follow the 5 read for layer 0.
    for (std::size_t i = 0; i < stripes.size(); ++i) {
        std::uint64_t left = stripes[i].layer_offsets[y + 1] - stripes[i].layer_offsets[y];
        while (left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            readers[i].read(buffer.data(), static_cast<std::streamsize>(piece));
            if (static_cast<std::size_t>(readers[i].gcount()) != piece) return make_error(kStripeTruncated);
            out.write(buffer.data(), static_cast<std::streamsize>(piece));
            if (!out) return make_error(platform::with_write_failure(write_failure, out));
            left -= piece;
        }
    }
    return make_ok();
}

// Merges a group of stripes into one stripe of the same shape.
Result<SchemStripe> combine_stripes(std::span<SchemStripe> group, std::int32_t height, std::vector<char>& buffer) {
    Result<SchemStripe> made = create_schem_stripe();
    if (!made.ok) return made;
    SchemStripe combined = std::move(made.value);
    StripeReaders readers;
    if (auto opened = readers.open(group); !opened.ok) return forward_error<SchemStripe>(opened);
    std::ostream& out = combined.file.stream();
    combined.layer_offsets.reserve(static_cast<std::size_t>(height) + 1);
    std::uint64_t written = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        // The start of a layer in the combined file is the sum of what the whole group gave to the
        // layers before it. Two stripes with layer sizes 3, 2 and 4, 1 get the offsets 0, 7, 10;
        // the push after the loop adds the 10.
        combined.layer_offsets.push_back(written);
        auto copied = copy_layer(group, readers, y, buffer, out, kStripeWriteFailure);
        if (!copied.ok) return forward_error<SchemStripe>(copied);
        for (const SchemStripe& stripe : group) written += stripe.layer_offsets[y + 1] - stripe.layer_offsets[y];
    }
    combined.layer_offsets.push_back(written);
    return close_schem_stripe(std::move(combined));
}

// Combines groups of stripes until no more than max_open are left.
Result<void> reduce_stripes(std::vector<SchemStripe>& stripes, std::int32_t height, std::vector<char>& buffer,
                            std::size_t max_open) {
    if (stripes.size() <= max_open) return make_ok();
    // One descriptor of a combining step goes to the combined stripe it writes.
    if (max_open < 3) return make_error(kOpenFailure);
    // Ten stripes with max_open 4 go in groups of three: 3, 3, 3 and 1 leave four, and the loop
    // ends. A group size of 1 would never shorten the list, which the check above rules out.
    const std::size_t group_size = max_open - 1;
    while (stripes.size() > max_open) {
        std::vector<SchemStripe> next;
        for (std::size_t start = 0; start < stripes.size(); start += group_size) {
            const std::size_t count = std::min(group_size, stripes.size() - start);
            std::span<SchemStripe> group(stripes.data() + start, count);
            // A lone last stripe moves on without being copied. Groups are taken and appended in
            // order, so row order survives each pass.
            if (count == 1) {
                next.push_back(std::move(group[0]));
                continue;
            }
            Result<SchemStripe> combined = combine_stripes(group, height, buffer);
            if (!combined.ok) {
                remove_schem_stripes(next);
                return forward_error<void>(combined);
            }
            // The readers of combine_stripes are closed by now, and removing the inputs at once
            // keeps the disk from holding two copies of every group.
            for (SchemStripe& used : group) used.file.remove();
            next.push_back(std::move(combined.value));
        }
        remove_schem_stripes(stripes);
        stripes = std::move(next);
    }
    return make_ok();
}

}  // namespace

void remove_schem_stripe_leftovers() {
    platform::remove_leftovers(platform::system_temp_directory(), kStripePrefix);
}

Result<SchemStripe> create_schem_stripe() {
    // No sweep per stripe: a writer makes many of them and calls remove_schem_stripe_leftovers
    // once beforehand.
    auto spool = platform::SpoolFile::create(platform::system_temp_directory(), kStripePrefix, ".tmp",
                                             platform::LeftoverSweep::done_by_caller);
    if (!spool.ok) return make_failure<SchemStripe>("无法创建 Schem 临时 BlockData");
    SchemStripe stripe;
    stripe.file = std::move(spool.value);
    return make_value(std::move(stripe));
}

std::string schem_stripe_write_failure(const SchemStripe& stripe) {
    return platform::with_write_failure(kStripeWriteFailure, stripe.file.stream());
}

Result<SchemStripe> close_schem_stripe(SchemStripe stripe) {
    // Buffered bytes may fail only when they are flushed, so the result of close counts as much as
    // the stream's earlier state.
    if (!stripe.file.stream() || !stripe.file.stream().close()) {
        return make_failure<SchemStripe>(schem_stripe_write_failure(stripe));
    }
    return make_value(std::move(stripe));
}

Result<void> merge_schem_stripes(nbt::io::stream_writer& writer, std::string_view name,
                                 std::vector<SchemStripe>& stripes, std::int32_t height, std::uint64_t total_bytes,
                                 std::size_t copy_buffer_size, std::size_t max_open_stripes, OutputProgress& progress) {
    if (total_bytes >= kInt32Limit) return make_error("Schem BlockData 超过 int32");
    // At least one byte, since an empty buffer would make copy_layer take pieces of 0 bytes and
    // never finish.
    std::vector<char> buffer(std::max<std::size_t>(copy_buffer_size, 1));
    // Done before the tag is started, so a failed reduction leaves the writer untouched.
    if (auto reduced = reduce_stripes(stripes, height, buffer, max_open_stripes); !reduced.ok) return reduced;
    writer.write_type(nbt::tag_type::Byte_Array);
    writer.write_string(name);
    // The length goes out ahead of the data, so total_bytes must equal the sum of the stripes'
    // sizes; the loop below copies by layer_offsets and does not compare the two.
    writer.write_num(static_cast<std::int32_t>(total_bytes));
    StripeReaders readers;
    if (auto opened = readers.open(stripes); !opened.ok) return opened;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        auto copied = copy_layer(stripes, readers, y, buffer, writer.get_ostr(), "写入 Schem BlockData 失败");
        if (!copied.ok) return copied;
        progress.advance(1);
    }
    return make_ok();
}

void remove_schem_stripes(std::vector<SchemStripe>& stripes) noexcept {
    for (SchemStripe& stripe : stripes) stripe.file.remove();
    stripes.clear();
}

}  // namespace korvel
