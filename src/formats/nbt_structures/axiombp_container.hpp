#pragma once
// The blueprint container of the Java-edition building mod: a big-endian
// magic, then three length-prefixed parts (NBT metadata, a thumbnail image and
// the gzip-compressed NBT block data), and the inflation of the block data.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "formats/nbt_structures/construction_range_stream.hpp"

namespace korvel {

inline constexpr std::uint32_t kAxiomBpMagic = 0x0AE5BB36;
// The inflated block data may reach 2 GiB exactly.
inline constexpr std::uint64_t kAxiomBpMaxInflated = std::uint64_t{1} << 31;

// Exactly n bytes; a short read fails with the label and the file offset where the data ran out.
std::vector<std::uint8_t> read_bytes_exact(std::istream& in, std::uint64_t count, const std::string& label);
std::uint32_t read_u32_be(std::istream& in);
// Reads a part's length, checks it against the file and seeks past the part.
void skip_sized_part(std::istream& in, std::uint64_t file_size, const std::string& label);

// Where the compressed block data lies in the file.
struct AxiomBpBlockData {
    std::int64_t offset = 0;
    std::uint64_t length = 0;
};
// Checks the magic, skips metadata and thumbnail, and finds the compressed block data.
AxiomBpBlockData locate_axiombp_block_data(std::istream& in, std::uint64_t file_size);

// The first gzip member of some input, inflated piece by piece; failures name
// the compressed offset, and output past 2 GiB fails.
class GzipMemberInflater {
public:
    GzipMemberInflater();
    ~GzipMemberInflater();
    GzipMemberInflater(const GzipMemberInflater&) = delete;
    GzipMemberInflater& operator=(const GzipMemberInflater&) = delete;

    // More input, kept by the caller until it is consumed.
    void give(std::span<const std::uint8_t> input);
    bool wants_input() const { return stream_.avail_in == 0 && !ended_; }
    bool ended() const { return ended_; }
    // Inflates into `out` what the input holds; with `input_ended`, input
    // that stops before the member's end is truncated. Returns the bytes made.
    std::size_t inflate_into(std::span<std::uint8_t> out, bool input_ended);

private:
    z_stream stream_{};
    std::uint64_t produced_ = 0;
    bool ended_ = false;
};

// The inflated block data as a stream: read straight from the file, never
// held whole. Failures throw std::runtime_error out of the reading stream.
class AxiomBpBlockDataStreamBuf final : public std::streambuf {
public:
    AxiomBpBlockDataStreamBuf(std::istream& file, const AxiomBpBlockData& range);

    // Reads the member to its end, so that a damaged tail fails as the rest would.
    void finish();
    // After a failure of what read the stream: reads the member to its end
    // unless the stream itself failed, so that a damaged or oversized member
    // fails as such whatever its bytes made of the tags.
    void finish_after_failure();

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t kStep = 64 * 1024;

    int_type inflate_more();

    FileRangeStreamBuf compressed_;
    GzipMemberInflater inflater_;
    bool input_ended_ = false;
    bool failed_ = false;
    std::array<std::uint8_t, kStep> input_;
    std::array<char, kStep> output_;
};

// Inflates the first gzip member of the bytes; whatever follows it is ignored.
// Output past 2 GiB or past `budget` bytes fails before it is stored.
std::vector<std::uint8_t> inflate_gzip_bytes(std::span<const std::uint8_t> compressed, std::uint64_t budget);

}  // namespace korvel
