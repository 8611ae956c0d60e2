/*
 * Feeds a FuHong document to parser callbacks and puts the resulting blocks into the store. A
 * first pass gathers the bounds, apply_bounds() turns them into the store's size, and a later pass
 * takes positions through shifted() before they are placed. parse_document() sets up its input
 * anew on each call, so it can serve more than one pass.
 */
#include "formats/fuhong_gangban/fuhong_read_context.hpp"

#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_v5_input_stream.hpp"
#include "formats/common/json_kept_parse.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// Both bounds are inclusive: -3 to 4 spans 8. The sum is done in 64 bits because the full int32
// range would overflow; inverted bounds give less than 1 and are refused.
std::int32_t span_of(std::int32_t minimum, std::int32_t maximum, const std::string& name) {
    const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum + 1;
    if (span < 1 || span > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(name + " bounds are invalid");
    }
    return static_cast<std::int32_t>(span);
}

// Only the callbacks matter; what is left of the document is dropped.
void parse_with(const JsonCallback& callback, std::string_view text) {
    [[maybe_unused]] const nlohmann::json rest = parse_kept_json(text, callback);
}

void parse_with(const JsonCallback& callback, std::istream& input, std::uint64_t element_limit) {
    [[maybe_unused]] const nlohmann::json rest = parse_kept_json(input, callback, element_limit);
}

}  // namespace

// A depth equal to the limit still passes.
void check_json_depth(int depth) {
    if (depth > kMaxFuHongJsonDepth) throw std::runtime_error("JSON nesting exceeds limit");
}

void FuHongReadContext::parse_document(const JsonCallback& callback) const {
    // Plain text in memory is parsed where it lies; V5 text has to go through the deciphering
    // stream, so it is wrapped in a stream first.
    if (memory && id != kFuHongV5Id) return parse_with(callback, *memory);
    std::unique_ptr<std::istream> input;
    if (memory) {
        input = std::make_unique<std::istringstream>(std::string(*memory), std::ios::binary);
    } else {
        input = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!*input) throw std::runtime_error("cannot open " + name + " file: " + path.string());
    }
    if (id != kFuHongV5Id) return parse_with(callback, *input, element_limit);
    // The stream holds four 64 KiB buffers: kept off the stack.
    const auto deciphered = std::make_unique<FuHongV5InputStream>(*input);
    parse_with(callback, *deciphered, element_limit);
}

// Must run before shifted(), which tests against base_size. The spans are worked out before the
// store is touched, so refused bounds leave its sizes as they were.
void FuHongReadContext::apply_bounds() {
    if (!bounds.has_any) throw std::runtime_error("structure has no valid blocks");
    const Size size{span_of(bounds.min.x, bounds.max.x, name), span_of(bounds.min.y, bounds.max.y, name),
                    span_of(bounds.min.z, bounds.max.z, name)};
    store.base_size = size;
    store.size = size;
}

// Moves the lowest corner to 0, 0, 0: with a minimum x of -5, x = -3 becomes 2. The differences
// are taken in 64 bits, as two int32 values can lie further apart than int32 holds; after the
// range test the narrowing loses nothing.
BlockPos FuHongReadContext::shifted(std::int32_t x, std::int32_t y, std::int32_t z) const {
    // A file rewritten between the passes may hold blocks outside the box of pass 1.
    const std::int64_t sx = static_cast<std::int64_t>(x) - bounds.min.x;
    const std::int64_t sy = static_cast<std::int64_t>(y) - bounds.min.y;
    const std::int64_t sz = static_cast<std::int64_t>(z) - bounds.min.z;
    if (sx < 0 || sy < 0 || sz < 0 || sx >= store.base_size.x || sy >= store.base_size.y ||
        sz >= store.base_size.z) {
        throw std::runtime_error("FuHongBuild changed between parse passes");
    }
    return BlockPos{static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), static_cast<std::int32_t>(sz)};
}

void FuHongReadContext::place(BlockPos position, std::uint32_t runtime_id) {
    store.set_block(position, runtime_id);
    // Counted after set_block, so a call that throws is left out, while a position set twice
    // counts twice.
    ++placed;
}

void FuHongReadContext::place_block_entity(BlockPos position, const nbt::tag_compound& block_entity) {
    store.set_block_entity(position, nbt_to_le_bytes(block_entity));
}

}  // namespace korvel
