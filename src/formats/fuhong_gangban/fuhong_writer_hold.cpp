#include "formats/fuhong_gangban/fuhong_writer_hold.hpp"

#include <algorithm>

#include "core/map_entry_bytes.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

// The coordinate arrays of a group: x, y and z.
constexpr std::uint64_t kCoordinateArrays = 3;
// The length of an extras piece once a group's first has grown to it: the
// sink's own flush size, so a piece is written in one go.
constexpr std::size_t kExtrasPieceBytes = 1 << 16;

}  // namespace

bool FuHongWriterHold::add_block() {
    ++blocks_;
    return blocks_ <= block_limit(budget_);
}

bool FuHongWriterHold::hold_column(std::uint64_t bytes) {
    column_bytes_ = bytes;
    return within_budget();
}

void FuHongWriterHold::release_column_part(std::uint64_t bytes) { column_bytes_ -= std::min(bytes, column_bytes_); }

bool FuHongWriterHold::append_extra(FuHongExtrasText& extras, std::string_view element) {
    const bool first = extras.pieces.empty();
    const std::size_t length = element.size() + (first ? 0 : 1);
    if (first || extras.pieces.back().size() + length > kExtrasPieceBytes) {
        if (!start_piece(extras.pieces, length)) return false;
    } else if (!make_room(extras.pieces.back(), length)) {
        return false;
    }
    std::string& piece = extras.pieces.back();
    if (!first) piece += ',';
    piece += element;
    return true;
}

// A new last piece with room for `length` bytes: a group's first as long as
// its element, to grow as a small group needs, later ones a whole piece.
bool FuHongWriterHold::start_piece(std::vector<std::string>& pieces, std::size_t length) {
    if (pieces.size() == pieces.capacity()) {
        const std::uint64_t before = list_storage_bytes<std::string>(pieces.capacity());
        const std::size_t grown = grown_list_capacity(pieces.capacity());
        if (!take(list_storage_bytes<std::string>(grown))) return false;
        pieces.reserve(grown);
        give_back(before);
    }
    const std::size_t capacity = pieces.empty() ? length : std::max(length, kExtrasPieceBytes);
    if (!take(nbt::copied_text_allocation_bytes(capacity))) return false;
    pieces.emplace_back().reserve(capacity);
    return true;
}

// Room in `piece` for `length` more bytes, grown as std::string grows: to
// twice its capacity or what is needed.
bool FuHongWriterHold::make_room(std::string& piece, std::size_t length) {
    const std::size_t needed = piece.size() + length;
    if (needed <= piece.capacity()) return true;
    const std::uint64_t before = nbt::text_allocation_bytes(piece);
    if (!take(nbt::copied_text_allocation_bytes(std::max(needed, 2 * piece.capacity())))) return false;
    piece.reserve(std::max(needed, 2 * piece.capacity()));
    give_back(before);
    return true;
}

bool FuHongWriterHold::take(std::uint64_t bytes) {
    if (bytes > room()) return false;
    extras_bytes_ += bytes;
    return true;
}

void FuHongWriterHold::give_back(std::uint64_t bytes) { extras_bytes_ -= std::min(bytes, extras_bytes_); }

std::uint64_t FuHongWriterHold::room() const { return budget_ - std::min(held(), budget_); }

std::uint64_t FuHongWriterHold::coordinates() const { return kCoordinateArrays * blocks_; }

std::uint64_t FuHongWriterHold::held() const { return blocks_ * kBytesPerBlock + extras_bytes_ + column_bytes_; }

}  // namespace korvel
