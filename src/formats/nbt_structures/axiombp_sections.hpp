#pragma once
// The 16-block sections an AxiomBP file stores, air-only ones included: the
// parts of the blueprint, whose cells a placement writes, the world keeping
// the cells between them.
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/kept_bytes.hpp"
#include "core/part_cells.hpp"
#include "core/value_types.hpp"

namespace korvel {

class AxiomBpSections {
public:
    void clear();
    // Distinct sections past this many bytes (an entry each) fail the read.
    void set_memory_budget(std::uint64_t bytes) { kept_.set_limit(bytes); }
    // A region's section index (in units of 16 blocks); a repeated one counts once.
    void add(const BlockPos& index);
    // Ends the read: indices become relative to `min`, the blueprint's least section.
    void finish(const BlockPos& min);

    // The sections that may reach the column, as boxes in the structure's frame.
    std::vector<PartBox> parts_in_column(ChunkPos pos, const BlockPos& offset) const;
    // The columns the sections reach inside the grid of `size`; nothing past `limit`.
    std::optional<std::vector<ChunkPos>> columns(const BlockPos& offset, Size size, std::uint64_t limit) const;

private:
    // By x, then z, then y: a column's sections lie together.
    struct ColumnOrder {
        bool operator()(const BlockPos& a, const BlockPos& b) const {
            return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y);
        }
    };

    std::set<BlockPos, ColumnOrder> gathered_;
    std::vector<BlockPos> sections_;  // relative, in ColumnOrder
    KeptBytes kept_{"AxiomBP sections"};
};

}  // namespace korvel
