/*
 * Parses one NBT compound out of a byte range through a chain of streams: the file feeds a range
 * buffer, which feeds either the parser directly or an inflater in front of it. A read peeks at
 * the first bytes to choose the chain, restarts the range buffer, parses the root and drains the
 * rest. The peek and the range buffer share the file's position, so the peek has to come before
 * the restart, which seeks back to the start.
 */
#include "formats/nbt_structures/construction_section.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "formats/nbt_structures/construction_inflate_stream.hpp"
#include "formats/nbt_structures/construction_range_stream.hpp"
#include "nbt/io/stream_reader.hpp"

namespace korvel {
namespace {

constexpr std::size_t kDrainStep = 64 * 1024;

// zlib window bits of the range's compression, none for raw NBT.
std::optional<int> probe_window_bits(const std::vector<std::uint8_t>& first) {
    // Too short for either signature, so the range goes to the parser as raw NBT.
    if (first.size() < 2) return std::nullopt;
    // A raw root compound begins with tag id 10, so it cannot be taken for either signature.
    // Window bits of 31 are 15 plus 16, which is how zlib is told to expect a gzip wrapper.
    if (first[0] == 0x1F && first[1] == 0x8B) return 31;
    if (first[0] == 0x78) return 15;
    return std::nullopt;
}

// A stream buffer's exception passes through the stream unchanged.
class RethrowingStream final : public std::istream {
public:
    // Without badbit in the mask, read would swallow the buffer's exception and merely set the
    // bit, losing the message with its label and offset.
    explicit RethrowingStream(std::streambuf* buffer) : std::istream(buffer) { exceptions(std::ios::badbit); }
};

// Errors of the stream buffers raised during the parse are wrapped here too, so a message can hold
// the label twice.
nbt::tag_compound parse_root(std::istream& in, const std::string& label, std::uint64_t max_tree_bytes) {
    try {
        return std::move(*nbt::io::stream_reader(in, endian::big, max_tree_bytes).read_compound().second);
    } catch (const std::exception& e) {
        throw std::runtime_error(label + " NBT parse failed: " + e.what());
    }
}

void drain(std::istream& in) {
    std::array<char, kDrainStep> discard;
    // The read that meets the end sets eofbit and failbit, which is why the streams are cleared
    // before the next range.
    while (in.read(discard.data(), discard.size())) {
    }
}

}  // namespace

// The order of the members matters: each stream refers to the member before it, so it is built
// later and destroyed earlier than what it reads from.
struct ConstructionSectionReader::Streams {
    explicit Streams(std::istream& file) : range(file), range_stream(&range) {}

    FileRangeStreamBuf range;
    RethrowingStream range_stream;
    // Made on the first compressed range, then restarted for each one.
    std::unique_ptr<InflateStreamBuf> inflater;
    std::unique_ptr<RethrowingStream> inflated;

    std::istream& inflated_stream(const std::string& label, int window_bits, std::uint64_t budget) {
        if (inflater) {
            // The budget counts only when the inflater is made. That is enough because read passes
            // the same budget_ on each call.
            inflater->restart(label, window_bits);
        } else {
            inflater = std::make_unique<InflateStreamBuf>(range_stream, label, window_bits, budget);
            inflated = std::make_unique<RethrowingStream>(inflater.get());
        }
        inflated->clear();
        return *inflated;
    }
};

ConstructionSectionReader::ConstructionSectionReader(std::istream& file, std::uint64_t budget)
    : file_(file), budget_(budget), streams_(std::make_unique<Streams>(file)) {}

// Defined here because unique_ptr needs the complete Streams type to destroy it.
ConstructionSectionReader::~ConstructionSectionReader() = default;

nbt::tag_compound ConstructionSectionReader::read(std::int64_t offset, std::int64_t count, const std::string& label) {
    // A count below zero passes through std::min unchanged and fails in read_range_exact, before
    // the cast to unsigned in the restart.
    const std::optional<int> window_bits =
        probe_window_bits(read_range_exact(file_, offset, std::min<std::int64_t>(count, 2), label));
    streams_->range.restart(offset, static_cast<std::uint64_t>(count), label);
    streams_->range_stream.clear();
    std::istream& top = window_bits ? streams_->inflated_stream(label, *window_bits, budget_) : streams_->range_stream;
    nbt::tag_compound root = parse_root(top, label, budget_);
    drain(top);
    return root;
}

nbt::tag_compound read_construction_section(std::istream& file, std::int64_t offset, std::int64_t count,
                                            const std::string& label, std::uint64_t budget) {
    return ConstructionSectionReader(file, budget).read(offset, count, label);
}

// Three positive int32 factors can come close to 2^93, so both products are checked; the second is
// tried only when x * y has fitted.
std::uint64_t safe_volume(std::uint64_t x, std::uint64_t y, std::uint64_t z, const std::string& label) {
    std::uint64_t xy = 0;
    std::uint64_t xyz = 0;
    if (__builtin_mul_overflow(x, y, &xy) || __builtin_mul_overflow(xy, z, &xyz)) {
        throw std::runtime_error(label + " volume overflow");
    }
    return xyz;
}

}  // namespace korvel
