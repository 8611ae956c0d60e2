#pragma once
// What the passes of one FuHong read share: the file, the store being filled,
// the box of pass 1 and the guards of the streaming parse.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sparse_block_store.hpp"
#include "core/value_types.hpp"
#include "formats/fuhong_gangban/fuhong_block_text.hpp"
#include "formats/common/json_element_weight.hpp"
#include "formats/common/json_value_helpers.hpp"

namespace korvel {

class RuntimeRegistry;

using JsonEvent = nlohmann::json::parse_event_t;
using JsonCallback = std::function<bool(int depth, JsonEvent event, nlohmann::json& parsed)>;

// Containers may nest this deep; deeper text could exhaust the stack when dumped.
inline constexpr int kMaxFuHongJsonDepth = 512;

// Throws "JSON nesting exceeds limit" for an event deeper than the limit.
void check_json_depth(int depth);

// Runs body and puts prefix + index + ": " in front of the text of anything it throws.
template <typename Body>
void with_index_prefix(const char* prefix, std::uint64_t index, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        throw std::runtime_error(prefix + std::to_string(index) + ": " + error.what());
    }
}

// The elements of one list (blocks, entries or tuples) as the parser builds
// them: each completed element is handed over and dropped, so the list never
// grows; an element's own events are weighed and kept. Messages about an
// element name its index behind the prefix ("entry index " and alike).
class ElementStream {
public:
    ElementStream(const char* prefix, std::uint64_t limit) : prefix_(prefix), weight_(limit) {}

    // An event at element_depth or deeper.
    template <typename Handle>
    bool on_event(int depth, int element_depth, JsonEvent event, nlohmann::json& parsed, Handle&& handle) {
        const bool completes = event == JsonEvent::value || event == JsonEvent::object_end ||
                               event == JsonEvent::array_end;
        if (depth == element_depth && completes) {
            weight_.reset();
            with_index_prefix(prefix_, index_, [&] { handle(parsed); });
            ++index_;
            return false;
        }
        with_index_prefix(prefix_, index_, [&] { weight_.add(event, parsed); });
        return true;
    }

    // A new list counts its elements from 0 again.
    void restart() { index_ = 0; }
    std::uint64_t index() const { return index_; }

private:
    const char* prefix_;
    ElementWeight weight_;
    std::uint64_t index_ = 0;
};

// The root object of a document and the key of the member being read.
struct RootObject {
    bool is_object = false;
    std::string key;

    // A depth-0 event: only an object root is followed.
    bool on_root_event(JsonEvent event) {
        if (event != JsonEvent::object_start) return false;
        is_object = true;
        return true;
    }
};

// A list under a key (a root list, a chunk's "block"): seen, an array, and whether the parser is inside it.
struct FollowedList {
    bool seen = false;
    bool is_array = false;
    bool inside = false;

    // An event under the list's key; only the array's start is kept.
    bool on_event(JsonEvent event) {
        seen = true;
        if (event == JsonEvent::array_start) {
            is_array = true;
            inside = true;
            return true;
        }
        if (event == JsonEvent::array_end) inside = false;
        return false;
    }
};

struct FuHongReadContext {
    RuntimeRegistry& registry;
    FuHongBlockTextCache& cache;
    SparseBlockStore& store;
    std::filesystem::path path;
    // The document's bytes when it is read from memory instead of path.
    std::optional<std::string_view> memory;
    StructureId id;
    std::string name;
    // Bytes one element may weigh while it is parsed.
    std::uint64_t element_limit;
    // Bytes the tag tree of one block-entity text may take: the call's budget.
    std::uint64_t max_tree_bytes;
    // Bytes the read may keep of the document besides its blocks.
    std::uint64_t kept_limit;
    BlockBounds bounds;
    std::uint64_t placed = 0;

    // One parse of the whole document (a V5 file through its decipher stream).
    void parse_document(const JsonCallback& callback) const;
    // After pass 1: there must be a block and the box must be a valid extent; it becomes the store's size.
    void apply_bounds();
    // Stores a block of the file (absolute coordinates) relative to the pass-1 box.
    BlockPos shifted(std::int32_t x, std::int32_t y, std::int32_t z) const;
    void place(BlockPos position, std::uint32_t runtime_id);
    void place_block_entity(BlockPos position, const nbt::tag_compound& block_entity);
};

// One parse of the file with the pass's event handler.
template <typename Pass>
void run_pass(FuHongReadContext& context, Pass& pass) {
    context.parse_document([&](int depth, JsonEvent event, nlohmann::json& parsed) {
        return pass.on_event(depth, event, parsed);
    });
}

// Pass 1 checks the document and finds the box; pass 2 places the blocks in it.
template <typename Pass>
void read_in_two_passes(FuHongReadContext& context) {
    Pass scan(context, false);
    run_pass(context, scan);
    scan.check_root();
    context.apply_bounds();
    Pass place(context, true);
    run_pass(context, place);
    place.check_root();
}

// The passes of each layout; each throws std::exception on failure.
void read_fuhong_v1(FuHongReadContext& context);
void read_fuhong_v2(FuHongReadContext& context);
void read_fuhong_tuples(FuHongReadContext& context);

}  // namespace korvel
