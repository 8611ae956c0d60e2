// GangBan V5 to V7: a stream of blocks before the palette, flat fields in V5
// and position deltas in V6 (V7 is V6 zlib-compressed), each block perhaps
// followed by a command object or an items array.
#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/unknown_block.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_read_context.hpp"
#include "formats/fuhong_gangban/gangban_values.hpp"

namespace korvel {
namespace {

// Counts the blocks of the bounds pass and the box they span. Palette indices
// and extras wait for the placement pass: the palette is the last entry.
class BoundsMaker {
public:
    void make(BlockPos position, std::int32_t, std::int32_t, const nlohmann::json*) {
        include_in_bounds(box_, position.x, position.y, position.z);
        ++made_;
    }

    std::uint64_t made() const { return made_; }
    const BlockBounds& box() const { return box_; }

private:
    BlockBounds box_;
    std::uint64_t made_ = 0;
};

// Resolves the blocks of the placement pass and stores them.
class PlacementMaker {
public:
    PlacementMaker(GangBanReadContext& context, const std::vector<std::string>& palette)
        : context_(context), palette_(palette) {}

    void make(BlockPos position, std::int32_t primary, std::int32_t secondary, const nlohmann::json* extra) {
        GangBanBlock block;
        block.position = position;
        if (extra != nullptr && extra->is_object()) {
            block.runtime_id = resolve_block_or_unknown(context_.registry, command_block_name(secondary),
                                                        static_cast<std::uint16_t>(primary));
            block.block_entity = build_gangban_command_block(*extra, secondary, context_.max_tree_bytes);
        } else {
            check_palette_index(primary, palette_.size(), made_);
            const std::string& name = palette_[static_cast<std::size_t>(primary)];
            block.runtime_id = context_.palette_ids.resolve(context_.registry, static_cast<std::uint64_t>(primary), name,
                                                            static_cast<std::uint16_t>(secondary));
            if (extra != nullptr) block.block_entity = build_gangban_items(name, *extra, context_.max_tree_bytes);
        }
        context_.place(std::move(block), BlockEntityRule::first_wins);
        ++made_;
    }

    std::uint64_t made() const { return made_; }

private:
    static const char* command_block_name(std::int32_t secondary) {
        if (secondary == 1) return "minecraft:repeating_command_block";
        if (secondary == 2) return "minecraft:chain_command_block";
        return "minecraft:command_block";
    }

    GangBanReadContext& context_;
    const std::vector<std::string>& palette_;
    std::uint64_t made_ = 0;
};

// V5: six int32 fields per block, and an array or object after them is the
// block's extra. Handed only the stream's own entries.
template <typename Maker>
class FlatStream {
public:
    explicit FlatStream(Maker& maker) : maker_(maker) {}

    void on_entry(std::uint64_t index, const nlohmann::json& entry) {
        if (fields_seen_ == kFields) {
            const bool is_extra = entry.is_array() || entry.is_object();
            make(is_extra ? &entry : nullptr);
            if (is_extra) return;
        }
        if (fields_seen_ == 0) block_start_ = index;
        with_prefix(indexed("block index", maker_.made()),
                    [&] { fields_[fields_seen_] = gangban_json_int32(entry, "V5 block field"); });
        ++fields_seen_;
    }

    void finish() {
        if (fields_seen_ == kFields) make(nullptr);
        if (fields_seen_ != 0) {
            throw std::runtime_error("block index " + std::to_string(maker_.made()) + " is truncated at stream index " +
                                     std::to_string(block_start_));
        }
    }

private:
    static constexpr std::size_t kFields = 6;

    void make(const nlohmann::json* extra) {
        with_prefix(indexed("block index", maker_.made()), [&] {
            maker_.make(BlockPos{fields_[1], fields_[2], fields_[3]}, fields_[4], fields_[5], extra);
        });
        fields_seen_ = 0;
    }

    Maker& maker_;
    std::array<std::int32_t, kFields> fields_{};
    std::size_t fields_seen_ = 0;
    std::uint64_t block_start_ = 0;
};

bool is_string_pair_entry(const nlohmann::json& entry) {
    return entry.size() > 4 && entry[3].is_string() && entry[4].is_string();
}

// V6 and V7: [dx, dy, dz, primary, secondary, extra?] moving a cursor from (0, 0, 0).
template <typename Maker>
class DeltaStream {
public:
    explicit DeltaStream(Maker& maker) : maker_(maker) {}

    void on_entry(std::uint64_t index, const nlohmann::json& entry) {
        with_prefix([block = maker_.made(), index] {
                        return "block index " + std::to_string(block) + " stream index " + std::to_string(index);
                    },
                    [&] { make(entry); });
    }

    void finish() {}

private:
    void make(const nlohmann::json& entry) {
        if (!entry.is_array()) throw std::runtime_error("stream entry is not an array");
        if (is_string_pair_entry(entry)) return;
        if (entry.size() < 5) throw std::runtime_error("stream entry has fewer than five fields");
        cursor_[0] += gangban_json_int32(entry[0], "dx");
        cursor_[1] += gangban_json_int32(entry[1], "dy");
        cursor_[2] += gangban_json_int32(entry[2], "dz");
        for (const std::int64_t axis : cursor_) {
            if (axis < std::numeric_limits<std::int32_t>::min() || axis > std::numeric_limits<std::int32_t>::max()) {
                throw std::runtime_error("delta cursor exceeds int32");
            }
        }
        const std::int32_t primary = gangban_json_int32(entry[3], "primary");
        const std::int32_t secondary = gangban_json_int32(entry[4], "secondary");
        const BlockPos position{static_cast<std::int32_t>(cursor_[0]), static_cast<std::int32_t>(cursor_[1]),
                                static_cast<std::int32_t>(cursor_[2])};
        maker_.make(position, primary, secondary, entry.size() > 5 ? &entry[5] : nullptr);
    }

    Maker& maker_;
    std::array<std::int64_t, 3> cursor_{};
};

// The entries after the stream: the palette, and in V5 the area before it.
std::uint64_t trailing_entries(StructureId id) { return id == kGangBanV5Id ? 2 : 1; }

// Runs the layout's stream over `handle`'s entries and finishes it.
template <typename Maker, typename Handle>
void run_layout(const GangBanReadContext& context, Maker& maker, Handle&& handle) {
    auto run = [&](auto stream) {
        handle([&](std::uint64_t index, const nlohmann::json& entry) { stream.on_entry(index, entry); });
        stream.finish();
    };
    if (context.id == kGangBanV5Id) {
        run(FlatStream<Maker>(maker));
    } else {
        run(DeltaStream<Maker>(maker));
    }
}

// The first pass: the box and count of the blocks with the count of entries
// and the last two of them. A stream entry is handled once the next entries
// show it is not a trailing one, so the stream is read once for both.
LastTwoEntries outline_stream(GangBanReadContext& context, BoundsMaker& bounds) {
    LastTwoEntries kept;
    const std::uint64_t trailing = trailing_entries(context.id);
    run_layout(context, bounds, [&](auto&& on_stream_entry) {
        context.parse([&](std::uint64_t index, nlohmann::json&& entry) {
            if (index >= trailing) on_stream_entry(index - trailing, trailing == 2 ? kept.previous : kept.last);
            // Swapped, not moved: the entry dropped goes back to the parser for reuse.
            std::swap(kept.previous, kept.last);
            std::swap(kept.last, entry);
            ++kept.count;
        });
    });
    return kept;
}

void check_v5_area(std::uint64_t count, const nlohmann::json& previous) {
    const auto ep = previous.find("ep");
    if (count <= 1 || ep == previous.end() || !ep->is_array() || ep->size() != 3) {
        throw std::runtime_error("V5 area ep is invalid");
    }
    for (const auto& value : *ep) (void)gangban_json_int64(value, "area.ep");
}

}  // namespace

void read_gangban_stream(GangBanReadContext& context) {
    BoundsMaker bounds;
    std::vector<std::string> palette;
    std::uint64_t length = 0;
    {
        // The kept entries are released before the placement pass.
        const LastTwoEntries outline = outline_stream(context, bounds);
        if (outline.count < 1) throw std::runtime_error("root array is empty");
        palette = gangban_string_array(outline.last, "palette");
        if (context.id == kGangBanV5Id) check_v5_area(outline.count, outline.previous);
        length = outline.count - std::min(outline.count, trailing_entries(context.id));
    }
    if (bounds.made() == 0) throw std::runtime_error("structure has no blocks");
    context.adopt_box(bounds.box());

    PlacementMaker placement(context, palette);
    run_layout(context, placement, [&](auto&& on_stream_entry) {
        context.parse([&](std::uint64_t index, nlohmann::json&& entry) {
            if (index < length) on_stream_entry(index, entry);
        });
    });
    if (placement.made() != bounds.made()) throw std::runtime_error("GangBan command stream changed while parsing");
}

}  // namespace korvel
