#pragma once
// What the FuHong writer holds while it collects a structure, counted against
// the call's budget: each block's coordinates, the extra elements of the
// blocks that carry one (kept as their compact text, not as trees), and the
// block entities of the column being walked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// A group's extra elements as compact JSON text, comma-separated, in pieces:
// a long text grows a piece at a time instead of moving all it holds.
struct FuHongExtrasText {
    std::vector<std::string> pieces;
};

class FuHongWriterHold {
public:
    explicit FuHongWriterHold(std::uint64_t budget) : budget_(budget) {}

    // The most blocks whose coordinates a budget holds.
    static std::uint64_t block_limit(std::uint64_t budget) { return budget / kBytesPerBlock; }

    // One more block's coordinates; false past the budget for coordinates alone.
    bool add_block();
    // Whether the coordinates with the extras and the column fit the budget.
    bool within_budget() const { return held() <= budget_; }
    // The column's block entities, `bytes` of them, held beside what is kept;
    // false past the budget.
    bool hold_column(std::uint64_t bytes);
    // Some of the column's entities let go before the rest, or all of them.
    void release_column_part(std::uint64_t bytes);
    void release_column() { column_bytes_ = 0; }
    // Appends `element` to `extras`; false past the budget, `extras` then
    // without it. A piece's old and grown blocks both count while it grows.
    bool append_extra(FuHongExtrasText& extras, std::string_view element);
    // What may still be taken, by a block entity's tree while it is read.
    std::uint64_t room() const;
    // The units the coordinates are reported in: three for each block.
    std::uint64_t coordinates() const;

private:
    // Estimated memory of one collected block's coordinates.
    static constexpr std::uint64_t kBytesPerBlock = 32;

    bool start_piece(std::vector<std::string>& pieces, std::size_t length);
    bool make_room(std::string& piece, std::size_t length);
    bool take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);
    std::uint64_t held() const;

    std::uint64_t budget_;
    std::uint64_t blocks_ = 0;
    std::uint64_t extras_bytes_ = 0;
    std::uint64_t column_bytes_ = 0;
};

}  // namespace korvel
