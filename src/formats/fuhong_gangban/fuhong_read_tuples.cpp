// Versions 3 to 5: {"BlocksList": [block text, ...], "FuHongBuild": [chunk, ...]},
// each chunk holding a "block" list of tuples [palette index, aux, xs, ys, zs, extras?].
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/format_ids.hpp"
#include "core/kept_bytes.hpp"
#include "formats/fuhong_gangban/fuhong_read_context.hpp"

namespace korvel {
namespace {

// Stays 0, 0 in every version but 3, where finish_scanned_chunk fills it from startX and startZ.
// Adding it then leaves the other versions' coordinates unchanged.
struct ChunkOrigin {
    std::int32_t x = 0;
    std::int32_t z = 0;
};

// What pass 1 hands to pass 2, counted as it is kept.
struct TupleDocument {
    std::vector<std::string> palette;
    // Holds one entry per chunk, empty chunks included, so that pass 2 can index it with its own
    // chunk counter.
    std::vector<ChunkOrigin> origins;
    KeptBytes kept;
};

// The coordinate arrays of a tuple, checked for type and length.
struct TupleCoordinates {
    // These refer into the tuple being handled and hold only during the handler call, because
    // ElementStream drops the tuple afterwards.
    const nlohmann::json& xs;
    const nlohmann::json& ys;
    const nlohmann::json& zs;
};

// The index must lie inside the tuple; is_block_tuple runs first and demands the five elements
// that indexes 2 to 4 rely on.
const nlohmann::json& coordinate_array(const nlohmann::json& tuple, std::size_t index, const char* label) {
    const nlohmann::json& values = tuple[index];
    if (!values.is_array()) throw std::runtime_error(std::string(label) + " is not an array");
    return values;
}

TupleCoordinates tuple_coordinates(const nlohmann::json& tuple) {
    TupleCoordinates coordinates{coordinate_array(tuple, 2, "xs"), coordinate_array(tuple, 3, "ys"),
                                 coordinate_array(tuple, 4, "zs")};
    // Equal lengths let the callers walk all three arrays with one index. Three empty arrays pass
    // and yield no block.
    if (coordinates.ys.size() != coordinates.xs.size() || coordinates.zs.size() != coordinates.xs.size()) {
        throw std::runtime_error("coordinate array lengths differ");
    }
    return coordinates;
}

// False for a tuple of another kind (its first element is a string), which is skipped.
bool is_block_tuple(const nlohmann::json& tuple) {
    // The size is checked before the kind, so a tuple led by a string also needs five elements.
    if (!tuple.is_array() || tuple.size() < 5) throw std::runtime_error("tuple is invalid");
    return !tuple[0].is_string();
}

// The raw coordinates of one chunk and the entries that hold its x and z extremes.
struct ChunkExtent {
    // The chunk origin is not in these values yet, since startX and startZ may follow the block
    // list in the text.
    BlockBounds bounds;
    std::uint64_t min_x_entry = 0;
    std::uint64_t max_x_entry = 0;
    std::uint64_t min_z_entry = 0;
    std::uint64_t max_z_entry = 0;

    // The entry numbers are set before include_in_bounds moves the box, because they compare
    // against the old extremes. The strict comparisons let the first tuple win a tie: x values 5,
    // 5 and 9 in entries 0, 1 and 2 give min_x_entry 0 and max_x_entry 2.
    void include(std::int32_t x, std::int32_t y, std::int32_t z, std::uint64_t entry) {
        const bool first = !bounds.has_any;
        if (first || x < bounds.min.x) min_x_entry = entry;
        if (first || x > bounds.max.x) max_x_entry = entry;
        if (first || z < bounds.min.z) min_z_entry = entry;
        if (first || z > bounds.max.z) max_z_entry = entry;
        include_in_bounds(bounds, x, y, z);
    }
};

// Runs when the chunk ends and the stream has moved past the tuple, so the remembered entry index
// goes into the message here instead of through ElementStream.
std::int32_t add_origin(std::int32_t origin, std::int32_t value, const char* label, std::uint64_t entry) {
    std::int32_t sum = 0;
    with_index_prefix("entry index ", entry, [&] { sum = checked_add_int32(origin, value, label); });
    return sum;
}

// Follows the parser by depth: 1 is a root member, 2 a palette text or a chunk, 3 a chunk member
// and 4 a tuple. One instance serves one pass, since its counters and flags start from zero only
// at construction.
class TuplePass {
public:
    TuplePass(FuHongReadContext& context, TupleDocument& document, bool placing)
        : context_(context), document_(document), placing_(placing), tuples_("entry index ", context.element_limit) {}

    bool on_event(int depth, JsonEvent event, nlohmann::json& parsed) {
        check_json_depth(depth);
        if (depth == 0) return root_.on_root_event(event);
        if (!root_.is_object) return false;
        if (depth == 1) return member_event(event, parsed);
        if (depth == 2) {
            // In pass 2 this is never inside, as member_event ignores BlocksList then and the
            // palette of pass 1 is reused.
            if (palette_.inside) return palette_event(event, parsed);
            return build_.inside ? chunk_event(event) : false;
        }
        // Keeps events nested in other root members from being taken for chunk members.
        if (!in_chunk_) return false;
        if (depth == 3) return chunk_member_event(event, parsed);
        if (!block_.inside) return false;
        // A scalar or object in the list also completes at depth 4 and reaches the handler, where
        // is_block_tuple rejects it.
        return tuples_.on_event(depth, 4, event, parsed, [&](const nlohmann::json& tuple) {
            if (placing_) {
                place_tuple(tuple);
            } else {
                scan_tuple(tuple);
            }
        });
    }

    // Must run before apply_bounds, so that a missing list is reported by its own message. An
    // empty FuHongBuild passes here and fails there for want of a block.
    void check_scanned_document() const {
        if (!root_.is_object || !palette_.seen || !palette_.is_array || document_.palette.empty()) {
            throw std::runtime_error("BlocksList is not a non-empty array");
        }
        if (!build_.seen || !build_.is_array) throw std::runtime_error("FuHongBuild is not an array");
    }

    // begin of a surplus chunk already throws in chunk_event; this catches the opposite case,
    // fewer chunks than pass 1 counted.
    void check_placed_document() const {
        if (chunk_ != document_.origins.size()) throw std::runtime_error("FuHongBuild changed between parse passes");
    }

private:
    bool member_event(JsonEvent event, nlohmann::json& parsed) {
        if (event == JsonEvent::key) {
            root_.key = parsed.get<std::string>();
            return true;
        }
        if (root_.key == "BlocksList" && !placing_) return palette_.on_event(event);
        if (root_.key == "FuHongBuild") return build_.on_event(event);
        return false;
    }

    bool palette_event(JsonEvent event, nlohmann::json& parsed) {
        if (event != JsonEvent::value || !parsed.is_string()) {
            throw std::runtime_error("BlocksList entry " + std::to_string(document_.palette.size()) +
                                     " is not a string");
        }
        // Charged before the text is stored, with the string object itself added to its characters
        // so that many short texts count too.
        document_.kept.add(sizeof(std::string) + parsed.get_ref<const std::string&>().size());
        document_.palette.push_back(parsed.get<std::string>());
        // The text now lives in the palette, so the parser need not keep its copy.
        return false;
    }

    bool chunk_event(JsonEvent event) {
        if (event == JsonEvent::object_start) {
            // Checked before any tuple of the chunk is handled, which keeps the origins lookup in
            // place_tuple within range.
            if (placing_ && chunk_ >= document_.origins.size()) {
                throw std::runtime_error("FuHongBuild changed between parse passes");
            }
            begin_chunk();
            return true;
        }
        if (event != JsonEvent::object_end) fail_block_list();
        if (placing_) {
            if (!block_.seen) fail_block_list();
        } else {
            // The chunk's box can only be finished here, when its block list and its origin have
            // both been read in whatever order they came.
            with_index_prefix("chunk index ", chunk_, [&] { finish_scanned_chunk(); });
        }
        in_chunk_ = false;
        // Raised only at the end of a chunk, so inside a chunk it is the index of that chunk, for
        // messages as well as for origins.
        ++chunk_;
        return false;
    }

    // Everything belonging to one chunk is reset here; a leftover startX or block flag would let
    // the next chunk pass without its own.
    void begin_chunk() {
        in_chunk_ = true;
        block_ = FollowedList{};
        start_x_seen_ = false;
        start_z_seen_ = false;
        start_x_ = 0;
        start_z_ = 0;
        extent_ = ChunkExtent{};
        chunk_key_.clear();
        tuples_.restart();
    }

    void finish_scanned_chunk() {
        if (!block_.seen) throw std::runtime_error("block list is missing");
        ChunkOrigin origin;
        // Version 3 needs both origin members even in a chunk without blocks.
        if (context_.id == kFuHongV3Id) {
            if (!start_x_seen_) throw std::runtime_error("startX is missing");
            if (!start_z_seen_) throw std::runtime_error("startZ is missing");
            origin = ChunkOrigin{start_x_, start_z_};
        }
        document_.kept.add(sizeof(ChunkOrigin));
        document_.origins.push_back(origin);
        // The origin is stored before this return, or an empty chunk would shift the indexes of
        // all later ones.
        if (!extent_.bounds.has_any) return;
        const BlockBounds& raw = extent_.bounds;
        // Adding the origin to the two extremes is enough, as every other sum lies between them.
        // With origin 16 and raw x from 0 to 15, the box gains 16 to 31. The y values have no
        // origin.
        include_in_bounds(context_.bounds, add_origin(origin.x, raw.min.x, "x", extent_.min_x_entry), raw.min.y,
                          add_origin(origin.z, raw.min.z, "z", extent_.min_z_entry));
        include_in_bounds(context_.bounds, add_origin(origin.x, raw.max.x, "x", extent_.max_x_entry), raw.max.y,
                          add_origin(origin.z, raw.max.z, "z", extent_.max_z_entry));
    }

    [[noreturn]] void fail_block_list() const {
        throw std::runtime_error("chunk index " + std::to_string(chunk_) + ": block list is missing");
    }

    bool chunk_member_event(JsonEvent event, nlohmann::json& parsed) {
        if (event == JsonEvent::key) {
            chunk_key_ = parsed.get<std::string>();
            return true;
        }
        if (chunk_key_ == "block") {
            // The array's end must pass as well, since it clears the inside flag of block_.
            if (event != JsonEvent::array_start && event != JsonEvent::array_end) fail_block_list();
            return block_.on_event(event);
        }
        // Pass 2 takes the origins kept by pass 1 and does not read these members again.
        if (!placing_ && context_.id == kFuHongV3Id) {
            if (chunk_key_ == "startX") read_origin(event, parsed, start_x_, start_x_seen_);
            if (chunk_key_ == "startZ") read_origin(event, parsed, start_z_, start_z_seen_);
        }
        return false;
    }

    void read_origin(JsonEvent event, const nlohmann::json& parsed, std::int32_t& value, bool& seen) const {
        if (event != JsonEvent::value) throw std::runtime_error(chunk_key_ + " is not an integer");
        value = json_to_int32(parsed, chunk_key_);
        seen = true;
    }

    // The palette index is only converted here, not checked against the palette, because
    // BlocksList may come after FuHongBuild and still be incomplete.
    void scan_tuple(const nlohmann::json& tuple) {
        if (!is_block_tuple(tuple)) return;
        (void)json_to_int64(tuple[0], "palette index");
        (void)json_to_int64(tuple[1], "aux");
        const TupleCoordinates coordinates = tuple_coordinates(tuple);
        for (std::size_t i = 0; i < coordinates.xs.size(); ++i) {
            // The stream raises its index after the handler returns, so index() still names this
            // tuple.
            extent_.include(json_to_int32(coordinates.xs[i], "xs"), json_to_int32(coordinates.ys[i], "ys"),
                            json_to_int32(coordinates.zs[i], "zs"), tuples_.index());
        }
    }

    void place_tuple(const nlohmann::json& tuple) {
        if (!is_block_tuple(tuple)) return;
        const std::int64_t palette_index = json_to_int64(tuple[0], "palette index");
        // The negative test comes first, because -1 cast to unsigned would be a huge number and
        // the message should show the original value.
        if (palette_index < 0 || static_cast<std::uint64_t>(palette_index) >= document_.palette.size()) {
            throw std::runtime_error("palette index " + std::to_string(palette_index) + " is out of range");
        }
        const std::int64_t aux = json_to_int64(tuple[1], "aux");
        const TupleCoordinates coordinates = tuple_coordinates(tuple);
        const std::string& text = document_.palette[static_cast<std::size_t>(palette_index)];
        // Resolved once per tuple, as all its positions share the same text and aux.
        const std::uint32_t runtime_id = parse_fuhong_block_text(context_.registry, context_.cache, text, aux, {});
        const ChunkOrigin origin = document_.origins[chunk_];
        // The sixth element is optional; anything but an array there counts as no extras.
        const nlohmann::json* extras = tuple.size() > 5 && tuple[5].is_array() ? &tuple[5] : nullptr;
        for (std::size_t i = 0; i < coordinates.xs.size(); ++i) {
            const std::int32_t x = checked_add_int32(origin.x, json_to_int32(coordinates.xs[i], "xs"), "x");
            const std::int32_t y = json_to_int32(coordinates.ys[i], "ys");
            const std::int32_t z = checked_add_int32(origin.z, json_to_int32(coordinates.zs[i], "zs"), "z");
            std::unique_ptr<nbt::tag_compound> block_entity;
            // The extras may be shorter than the coordinates: with 3 positions and 1 extra, only
            // position 0 can get a block entity.
            if (extras != nullptr && extras->size() > i) {
                block_entity = build_fuhong_block_entity(text, (*extras)[i], context_.max_tree_bytes);
            }
            const BlockPos position = context_.shifted(x, y, z);
            context_.place(position, runtime_id);
            // The first block entity stored at a position stays.
            if (block_entity && entity_positions_.insert(position).second) {
                context_.place_block_entity(position, *block_entity);
            }
        }
    }

    // Casting through uint32 stops a negative coordinate from being sign-extended over the upper
    // bits. Multiplying between the steps makes the order count: z = 1 alone hashes to 1, y = 1
    // alone to 2654435769. Overflow wraps, as the arithmetic is unsigned.
    struct PositionHash {
        std::size_t operator()(const BlockPos& pos) const noexcept {
            std::uint64_t hash = static_cast<std::uint32_t>(pos.x);
            hash = hash * 2654435769u + static_cast<std::uint32_t>(pos.y);
            return static_cast<std::size_t>(hash * 2654435769u + static_cast<std::uint32_t>(pos.z));
        }
    };

    FuHongReadContext& context_;
    TupleDocument& document_;
    bool placing_;
    ElementStream tuples_;
    RootObject root_;
    FollowedList palette_;
    FollowedList build_;
    bool in_chunk_ = false;
    FollowedList block_;
    bool start_x_seen_ = false;
    bool start_z_seen_ = false;
    std::int32_t start_x_ = 0;
    std::int32_t start_z_ = 0;
    ChunkExtent extent_;
    std::string chunk_key_;
    std::uint64_t chunk_ = 0;
    // Spans all chunks of pass 2. A position enters only when a block entity was really built, so
    // a block without one does not bar a later tuple's.
    std::unordered_set<BlockPos, PositionHash> entity_positions_;
};

}  // namespace

// The document outlives both passes, carrying palette and origins from the first to the second.
// Its limit is set before the scan, which does all the charging.
void read_fuhong_tuples(FuHongReadContext& context) {
    TupleDocument document{{}, {}, KeptBytes(context.name + " BlocksList and chunks")};
    document.kept.set_limit(context.kept_limit);
    TuplePass scan(context, document, false);
    run_pass(context, scan);
    scan.check_scanned_document();
    context.apply_bounds();
    TuplePass place(context, document, true);
    run_pass(context, place);
    place.check_placed_document();
}

}  // namespace korvel
