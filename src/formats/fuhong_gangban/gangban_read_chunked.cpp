// GangBan V3 and V4: a header, a palette and chunk objects whose "data" arrays
// hold the block arrays. Read through a parser callback, which keeps
// only the header, the palette, each chunk's "grids" and one block array at a time.
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/old_skull_heads.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_read_context.hpp"
#include "formats/fuhong_gangban/gangban_values.hpp"
#include "formats/common/json_element_weight.hpp"
#include "formats/common/json_kept_parse.hpp"

namespace korvel {
namespace {

using Event = nlohmann::json::parse_event_t;
using ParserCallback = std::function<bool(int depth, Event event, nlohmann::json& parsed)>;

// Entry depth: the root array is at depth 0, its entries at 1, a chunk's members at 2, block arrays at 3.
constexpr int kEntryDepth = 1;
constexpr int kMemberDepth = 2;
constexpr int kBlockArrayDepth = 3;

// The grid values are added to a block's local x and z to give its world position. data_count is
// the number of "data" keys in the chunk object: a repeated key is legal to the parser, and the
// later passes use the count to recognise the last one.
struct GangBanChunk {
    std::int32_t grid_x = 0;
    std::int32_t grid_z = 0;
    std::uint64_t data_count = 0;
};

bool starts(Event event) { return event == Event::object_start || event == Event::array_start; }
// At these events the parsed value is final, whether it is a scalar, an object or an array.
bool completes(Event event) {
    return event == Event::value || event == Event::object_end || event == Event::array_end;
}

// One parse of the file; what the callbacks kept of the root.
nlohmann::json parse_with(const GangBanReadContext& context, const ParserCallback& callback) {
    // Each call starts from the beginning of the document, which lets the passes repeat. The
    // callback's result decides whether a value is kept in the returned root.
    if (context.input.memory) {
        return parse_kept_json(*context.input.memory, callback);
    }
    std::ifstream file(context.input.path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open GangBan file: " + context.input.path.string());
    return parse_kept_json(file, callback, context.element_limit);
}

// Chunks follow the header and the palette, so entry 5 is reported as chunk index 3. The index
// must be at least 2, or the subtraction wraps.
std::string invalid_chunk(std::uint64_t entry_index) {
    return "chunk index " + std::to_string(entry_index - 2) + " is invalid";
}

// Pass 1: keeps entries 0 and 1 whole and records each chunk's grid and "data" count.
class StructurePass {
public:
    explicit StructurePass(std::uint64_t element_limit) : weight_(element_limit) {}

    // The result tells the parser whether to keep the value. A root that is not an array is
    // dropped here and reported by read_frame() after the parse.
    bool on_event(int depth, Event event, nlohmann::json& parsed) {
        if (depth == 0) {
            if (event == Event::array_start) root_is_array_ = true;
            return root_is_array_;
        }
        // Runs once for each entry, at its opening event or its scalar value, and before the test
        // below because it sets the index that test reads.
        if (depth == kEntryDepth && (starts(event) || event == Event::value)) begin_entry(event);
        if (entry_index_ < 2) {
            with_prefix(indexed("entry index", entry_index_), [&] { weight_.add(event, parsed); });
            return true;
        }
        if (depth == kEntryDepth) {
            // By now the chunk holds at most its "grids" member. Returning false at its end drops
            // it, so memory does not grow with the chunks beyond their small records.
            if (event == Event::object_end) end_chunk(parsed);
            return event == Event::object_start;
        }
        return on_chunk_member(depth, event, parsed);
    }

    bool root_is_array() const { return root_is_array_; }
    std::uint64_t entries() const { return entries_; }
    std::vector<GangBanChunk> take_chunks() { return std::move(chunks_); }

private:
    void begin_entry(Event event) {
        // The index is the count before this entry: the first entry gets 0 and leaves entries_ at
        // 1.
        entry_index_ = entries_++;
        weight_.reset();
        if (entry_index_ >= 2 && event != Event::object_start) throw std::runtime_error(invalid_chunk(entry_index_));
        // Clears what the previous chunk left, or its "data" count would be added to this one's.
        member_.clear();
        data_count_ = 0;
        last_data_is_array_ = false;
    }

    bool on_chunk_member(int depth, Event event, nlohmann::json& parsed) {
        if (depth == kMemberDepth && event == Event::key) {
            // The name stays set until the next key at this depth, which is how deeper events are
            // matched to their member.
            member_ = parsed.get_ref<const std::string&>();
            if (member_ == "data") {
                if (data_count_ == std::numeric_limits<std::uint64_t>::max()) {
                    throw std::runtime_error("data occurrence count overflow");
                }
                ++data_count_;
            }
            return member_ == "grids";
        }
        if (depth == kMemberDepth && member_ == "data" && (starts(event) || event == Event::value)) {
            // Each "data" overwrites the flag, so it describes the last one: an array followed by
            // a number leaves it false, and the chunk is refused.
            last_data_is_array_ = event == Event::array_start;
            return false;
        }
        if (member_ != "grids") return false;
        // The "grids" value is kept whole, weighed like an entry.
        with_prefix(indexed("chunk index", entry_index_ - 2), [&] { weight_.add(event, parsed); });
        return true;
    }

    // Requires a "grids" object and a last "data" that is an array. Records are added in document
    // order, so the position of a record is the chunk number BlockArrayPass counts to.
    void end_chunk(const nlohmann::json& chunk) {
        const auto grids = chunk.find("grids");
        if (grids == chunk.end() || !grids->is_object() || data_count_ == 0 || !last_data_is_array_) {
            throw std::runtime_error(invalid_chunk(entry_index_));
        }
        chunks_.push_back(GangBanChunk{gangban_json_int32(grids->at("x"), "grids.x"),
                                       gangban_json_int32(grids->at("z"), "grids.z"), data_count_});
    }

    ElementWeight weight_;
    bool root_is_array_ = false;
    std::uint64_t entries_ = 0;
    std::uint64_t entry_index_ = 0;
    std::string member_;
    std::uint64_t data_count_ = 0;
    bool last_data_is_array_ = false;
    std::vector<GangBanChunk> chunks_;
};

// Passes 2 and 3: hands every element of each chunk's last "data" array to the handler, one at a time.
class BlockArrayPass {
public:
    using Handler = std::function<void(const GangBanChunk& chunk, const nlohmann::json& block_array)>;

    // The chunk list is held by reference and must outlive the pass unchanged.
    BlockArrayPass(const std::vector<GangBanChunk>& chunks, std::uint64_t element_limit, Handler handler)
        : chunks_(chunks), weight_(element_limit), handler_(std::move(handler)) {}

    bool on_event(int depth, Event event, nlohmann::json& parsed) {
        if (depth == 0) {
            if (event == Event::array_start) root_is_array_ = true;
            return root_is_array_;
        }
        if (depth == kEntryDepth) return on_entry(event);
        if (!in_chunk_) return false;
        if (depth == kMemberDepth) return on_member(event, parsed);
        if (!in_target_) return false;
        // Scalars and objects count as elements too, so a malformed block reaches the handler and
        // is refused there instead of being skipped. Returning false drops the element once
        // handled, which keeps one block array in memory at a time.
        if (depth == kBlockArrayDepth && completes(event)) {
            // The limit applies to one block array, so its weight must not carry over to the next.
            weight_.reset();
            handler_(chunks_[chunk_number_], parsed);
            ++handled_;
            return false;
        }
        // handled_ grows only after an element is complete, so here it is the index of the block
        // being read.
        with_prefix(indexed("block index", handled_), [&] { weight_.add(event, parsed); });
        return true;
    }

    std::uint64_t handled() const { return handled_; }
    // The document ended with as many chunk objects as pass 1 recorded.
    bool matches_chunks() const { return root_is_array_ && chunks_seen_ == chunks_.size(); }

private:
    bool on_entry(Event event) {
        if (event == Event::object_end || event == Event::array_end) {
            in_chunk_ = false;
            return false;
        }
        // The increment sits in the first operand so that it runs for every entry, scalars
        // included. Entries 0 and 1 are passed over and entry 2 becomes chunk 0.
        if (entries_++ < 2 || event != Event::object_start) return false;
        chunk_number_ = chunks_seen_++;
        // The document is parsed anew in each pass and may have grown in between; this guards the
        // chunks_ lookups that follow.
        if (chunk_number_ >= chunks_.size()) throw std::runtime_error("GangBan chunk stream changed while parsing");
        in_chunk_ = true;
        data_ordinal_ = 0;
        return true;
    }

    // Only the last "data" member's array is followed; its key must be kept for its elements to reach the callback.
    bool on_member(Event event, const nlohmann::json& parsed) {
        if (event == Event::key) {
            in_target_ = false;
            is_target_key_ = false;
            if (parsed.get_ref<const std::string&>() != "data") return false;
            // With a data_count of 2, the first "data" has ordinal 1 and is passed over, while the
            // second matches and is followed.
            is_target_key_ = ++data_ordinal_ == chunks_[chunk_number_].data_count;
            return is_target_key_;
        }
        if (event == Event::array_start && is_target_key_) {
            in_target_ = true;
            return true;
        }
        // Reached at the end of the followed array and for values of other members; either way
        // nothing more is handed out until the next matching key.
        in_target_ = false;
        return false;
    }

    const std::vector<GangBanChunk>& chunks_;
    ElementWeight weight_;
    Handler handler_;
    bool root_is_array_ = false;
    std::uint64_t entries_ = 0;
    std::uint64_t chunks_seen_ = 0;
    std::uint64_t chunk_number_ = 0;
    bool in_chunk_ = false;
    std::uint64_t data_ordinal_ = 0;
    bool is_target_key_ = false;
    bool in_target_ = false;
    std::uint64_t handled_ = 0;
};

// What the first pass leaves for the other two. BlockArrayPass refers to the chunk list in here,
// so the document has to stay alive and unaltered while they run.
struct ChunkedDocument {
    std::vector<GangBanChunk> chunks;
    std::vector<std::string> palette;
    // V3 only: the header's origin and size.
    BlockPos origin{};
    Size size{};
};

ChunkedDocument read_frame(const GangBanReadContext& context) {
    StructurePass pass(context.element_limit);
    nlohmann::json kept = parse_with(context, [&](int depth, Event event, nlohmann::json& parsed) {
        return pass.on_event(depth, event, parsed);
    });
    ChunkedDocument document;
    document.chunks = pass.take_chunks();
    // Chunks were dropped during the parse, so kept holds just the header and the palette. The
    // sizes are tested before either is indexed.
    if (!pass.root_is_array() || pass.entries() <= 2 || document.chunks.empty() || !kept.is_array() ||
        kept.size() < 2 || !kept[0].is_object()) {
        throw std::runtime_error("header/chunk array is incomplete");
    }
    const nlohmann::json& header = kept[0];
    // V4 takes only the palette from here; its box is computed later from the blocks themselves.
    if (context.id == kGangBanV4Id) {
        document.palette = gangban_string_array(kept[1], "V4 palette");
        return document;
    }
    if (!kept[1].is_string()) throw std::runtime_error("V3 palette is not a string");
    document.palette = split_v3_palette(kept[1].get_ref<const std::string&>());
    // at() throws when a member is missing, so an incomplete header is never filled with zeros.
    document.origin = BlockPos{gangban_json_int32(header.at("x"), "header.x"),
                               gangban_json_int32(header.at("y"), "header.y"),
                               gangban_json_int32(header.at("z"), "header.z")};
    document.size = Size{gangban_json_int32(header.at("xcha"), "header.xcha"),
                         gangban_json_int32(header.at("ycha"), "header.ycha"),
                         gangban_json_int32(header.at("zcha"), "header.zcha")};
    if (document.size.x < 1 || document.size.y < 1 || document.size.z < 1) {
        throw std::runtime_error("V3 dimensions must be positive");
    }
    return document;
}

// The block array's world position, its fields checked; palette index and data value through the out parameters.
BlockPos parse_block_array(const ChunkedDocument& document, const GangBanChunk& chunk,
                           const nlohmann::json& block_array, std::uint64_t block_number, std::int32_t& index,
                           std::uint16_t& data) {
    if (!block_array.is_array() || block_array.size() < 5) throw std::runtime_error("entry has fewer than five fields");
    index = gangban_json_int32(block_array[0], "palette index");
    // Must pass before the index is used: run_block_pass() casts it to an unsigned subscript
    // without another test.
    check_palette_index(index, document.palette.size(), block_number);
    data = gangban_json_uint16(block_array[1], "aux");
    const std::int32_t local_x = gangban_json_int32(block_array[2], "local x");
    const std::int32_t y = gangban_json_int32(block_array[3], "y");
    const std::int32_t local_z = gangban_json_int32(block_array[4], "local z");
    // Added in 64 bits so the sum cannot overflow: a grid of 2147483647 and a local x of 1 give
    // 2147483648, which the range test refuses. Only x and z are relative to the chunk; y is taken
    // as it stands.
    const std::int64_t x = static_cast<std::int64_t>(chunk.grid_x) + local_x;
    const std::int64_t z = static_cast<std::int64_t>(chunk.grid_z) + local_z;
    constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
    if (x < kLow || x > kHigh || z < kLow || z > kHigh) throw std::runtime_error("world coordinate exceeds int32");
    return BlockPos{static_cast<std::int32_t>(x), y, static_cast<std::int32_t>(z)};
}

// Bounds come first because the size and origin must be set before any block is placed.
enum class ChunkedPass { bounds, placement };

// One pass over the block arrays; the number it handled.
std::uint64_t run_block_pass(GangBanReadContext& context, const ChunkedDocument& document, ChunkedPass kind,
                             BlockBounds& box) {
    const bool v3 = context.id == kGangBanV3Id;
    // Counts across all chunks, so messages name a block by its place in the document, not in its
    // chunk.
    std::uint64_t block_number = 0;
    BlockArrayPass pass(document.chunks, context.element_limit,
                        [&](const GangBanChunk& chunk, const nlohmann::json& block_array) {
                            with_prefix(indexed("block index", block_number), [&] {
                                std::int32_t index = 0;
                                std::uint16_t data = 0;
                                GangBanBlock block;
                                // Both passes check the fields, so a malformed block fails during
                                // bounds, before anything has been placed.
                                block.position =
                                    parse_block_array(document, chunk, block_array, block_number, index, data);
                                if (kind == ChunkedPass::bounds) {
                                    include_in_bounds(box, block.position.x, block.position.y, block.position.z);
                                    // Leaves only the inner lambda; the block number below is
                                    // still advanced.
                                    return;
                                }
                                block.block_entity = gangban_block_array_nbt(block_array, context.max_tree_bytes);
                                const std::string& text = document.palette[static_cast<std::size_t>(index)];
                                block.runtime_id = context.palette_ids.resolve(
                                    context.registry, static_cast<std::uint64_t>(index), text, data);
                                // The entity can change which block is meant, so the id is settled
                                // again from the text, the id so far and the entity. This has to
                                // happen before the block is moved into place().
                                if (block.block_entity) {
                                    block.runtime_id =
                                        block_with_its_entity(context.registry, text, block.runtime_id,
                                                              *block.block_entity, context.max_tree_bytes);
                                }
                                // When several entities claim one position, V3 keeps the first and
                                // V4 the last.
                                context.place(std::move(block),
                                              v3 ? BlockEntityRule::first_wins : BlockEntityRule::last_wins);
                            });
                            ++block_number;
                        });
    (void)parse_with(context, [&](int depth, Event event, nlohmann::json& parsed) {
        return pass.on_event(depth, event, parsed);
    });
    // A parse that ends with fewer chunks than recorded raises no error in the pass itself, so it
    // is caught here.
    if (!pass.matches_chunks()) throw std::runtime_error("GangBan chunk stream changed while parsing");
    return pass.handled();
}

}  // namespace

// Parses the document three times: for the frame, for the bounds and to place the blocks. This
// avoids holding the block arrays in memory, at the price of having to confirm that each pass saw
// the same document.
void read_gangban_chunked(GangBanReadContext& context) {
    const ChunkedDocument document = read_frame(context);
    const bool v3 = context.id == kGangBanV3Id;
    // Blocks outside the header's box are kept apart, not rejected.
    if (v3) context.store.keep_out_of_range = true;

    BlockBounds box;
    const std::uint64_t blocks = run_block_pass(context, document, ChunkedPass::bounds, box);
    if (blocks == 0) throw std::runtime_error("structure has no blocks");
    // V3 takes size and origin from its header and uses the first block pass only for checking and
    // counting; V4 has to derive them from the box that pass collected.
    if (v3) {
        context.set_size(document.size);
        context.origin = document.origin;
    } else {
        context.adopt_box(box);
    }
    // Equal chunk counts do not prove equal contents, so the number of blocks is compared as well.
    if (run_block_pass(context, document, ChunkedPass::placement, box) != blocks) {
        throw std::runtime_error("GangBan chunk stream changed while parsing");
    }
}

}  // namespace korvel
