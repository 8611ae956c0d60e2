// Version 1: the root is an array of block objects {"name", "aux", "x", "y", "z"}.
#include <stdexcept>

#include "formats/fuhong_gangban/fuhong_read_context.hpp"

namespace korvel {
namespace {

struct V1Block {
    std::string name;
    std::int64_t aux = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

// Runs in both passes, since the parsed element is dropped after each, and so applies the same
// checks before the box is built and before a block is placed.
V1Block parse_v1_block(const nlohmann::json& element) {
    if (!element.is_object()) throw std::runtime_error("block is not an object");
    V1Block block;
    const auto name = element.find("name");
    // A missing name becomes an empty one and fails in the next check; a name that is not a string
    // makes get throw.
    block.name = trim_space_and_quotes(name == element.end() ? std::string() : name->get<std::string>());
    if (block.name.empty()) throw std::runtime_error("block name is empty");
    if (!element.contains("x") || !element.contains("y") || !element.contains("z")) {
        throw std::runtime_error("block coordinates are missing");
    }
    // A missing or null aux leaves the default of 0.
    if (const auto aux = element.find("aux"); aux != element.end() && !aux->is_null()) {
        block.aux = json_to_int64(*aux, "aux");
    }
    block.x = json_coordinate_int32(element.at("x"), "x");
    block.y = json_coordinate_int32(element.at("y"), "y");
    block.z = json_coordinate_int32(element.at("z"), "z");
    return block;
}

// The blocks sit directly in the root array, so depth 1 is the element depth and no keys need
// following.
class V1Pass {
public:
    V1Pass(FuHongReadContext& context, bool placing) : context_(context), placing_(placing), blocks_("block index ", context.element_limit) {}

    bool on_event(int depth, JsonEvent event, nlohmann::json& parsed) {
        check_json_depth(depth);
        if (depth == 0) {
            if (event != JsonEvent::array_start) return false;
            root_is_array_ = true;
            return true;
        }
        // With any other root every event is refused, and check_root reports it after the parse.
        if (!root_is_array_) return false;
        return blocks_.on_event(depth, 1, event, parsed, [&](const nlohmann::json& block) { read_block(block); });
    }

    // The stream's index equals the number of completed blocks once the parse is over, so 0 means
    // an empty array.
    void check_root() const {
        if (!root_is_array_ || blocks_.index() == 0) throw std::runtime_error("root is not a non-empty array");
    }

private:
    void read_block(const nlohmann::json& element) {
        const V1Block block = parse_v1_block(element);
        // Pass 1 only widens the box; the block text is not resolved until pass 2, when the
        // position can be shifted by the finished box.
        if (!placing_) {
            include_in_bounds(context_.bounds, block.x, block.y, block.z);
            return;
        }
        const BlockPos position = context_.shifted(block.x, block.y, block.z);
        context_.place(position, parse_fuhong_block_text(context_.registry, context_.cache, block.name, block.aux, {}));
    }

    FuHongReadContext& context_;
    bool placing_;
    ElementStream blocks_;
    bool root_is_array_ = false;
};

}  // namespace

void read_fuhong_v1(FuHongReadContext& context) { read_in_two_passes<V1Pass>(context); }

}  // namespace korvel
