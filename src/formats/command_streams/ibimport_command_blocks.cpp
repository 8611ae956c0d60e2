/*
 * Streams a JSON segment through a SAX handler that rebuilds one command object at a time and
 * turns each into a block entity. When an object closes, CommandJsonSax hands it to the collector,
 * which parses its position, drops it unless some command's box holds that point, decodes the
 * command and builds the NBT. The whole segment is therefore never held as one JSON document.
 * Limits hit inside the handler stop the parse and surface as one exception from
 * read_ibimport_command_blocks, while errors in an object's contents throw directly.
 */
#include "formats/command_streams/ibimport_command_blocks.hpp"

#include <optional>
#include <stdexcept>

#include "blocks/bounded_json_document.hpp"
#include "blocks/decimal_conversion.hpp"
#include "core/block_entity_list.hpp"
#include "core/kept_bytes.hpp"
#include "formats/command_streams/base64_text.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/common/json_windowed_parse.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A missing member reads as empty text, but a member of another type makes get throw.
std::string string_member(const nlohmann::json& object, const char* name) {
    const nlohmann::json* value = member(object, name);
    return value == nullptr ? std::string() : value->get<std::string>();
}

// A missing or empty coordinate means 0; text that does not parse throws with the axis and the
// text in the message.
std::int32_t parse_command_block_coordinate(const nlohmann::json& object, const char* name, const char* axis) {
    const std::string text = string_member(object, name);
    const std::optional<std::int32_t> value = text.empty() ? std::optional<std::int32_t>(0) : parse_coordinate_token(text);
    if (!value) throw std::runtime_error(std::string("IBImport 方块实体 ") + axis + " 坐标无效: " + text);
    return *value;
}

// Collects entities for one segment, answering positions through an index
// built on the first object. A later object at a position replaces the
// earlier one, and the entities count against the budget.
class CommandBlockCollector {
public:
    CommandBlockCollector(std::span<const McFunctionCommand> commands, std::uint64_t budget)
        : commands_(commands), budget_(budget) {
        kept_.set_limit(budget);
    }

    void add(const nlohmann::json& object) {
        const std::int32_t x = parse_command_block_coordinate(object, "posX", "X");
        const std::int32_t y = parse_command_block_coordinate(object, "posY", "Y");
        const std::int32_t z = parse_command_block_coordinate(object, "posZ", "Z");
        if (!points_) points_.emplace(commands_);
        // Tested before decoding, so an object outside every box costs only a lookup.
        if (!points_->holds(x, y, z)) return;
        std::string command = string_member(object, "CommandMessage");
        // Text that is not valid base64 is kept as the command itself: "say hi" has six
        // characters, not a multiple of four, and stays as it is.
        if (std::optional<std::string> decoded = decode_base64(command)) command = std::move(*decoded);
        nlohmann::json copy = object;
        copy["CommandMessage"] = std::move(command);
        entities_.set(BlockPos{x, y, z}, build_ibimport_command_block_nbt(copy, budget_));
    }

    std::vector<BlockEntity> take() { return entities_.take(); }

private:
    std::span<const McFunctionCommand> commands_;
    std::optional<CommandPointIndex> points_;
    std::uint64_t budget_;
    // Must be declared before entities_, which is constructed with a reference to it.
    KeptBytes kept_{"IBImport block entities"};
    BlockEntityList entities_{kept_};
};

}  // namespace

// Returning false from a SAX callback makes the parser stop; the message stays in error_ for the
// final exception.
bool CommandJsonSax::stop(std::string message) {
    error_ = std::move(message);
    return false;
}

// Stores a scalar under the key that came just before it. Values with no pending key are ignored
// without failing the parse, and so is a member whose name is empty.
bool CommandJsonSax::value(nlohmann::json v) {
    if (in_member() && !pending_key_.empty()) {
        current_[pending_key_] = std::move(v);
        pending_key_.clear();
    }
    return true;
}

// The token window the parse reads through has already bounded the string.
bool CommandJsonSax::string(string_t& v) { return value(std::move(v)); }

bool CommandJsonSax::binary(binary_t& v) {
    if (v.size() > kIbImportJsonMaxString) return stop("IBImport JSON binary 超过大小限制");
    return value(std::move(v));
}

bool CommandJsonSax::open_container() {
    // Checked before depth_ is raised, so depth_ never passes the limit.
    if (depth_ >= kIbImportJsonMaxDepth) return stop("IBImport JSON nesting exceeds limit");
    return true;
}

bool CommandJsonSax::start_object(std::size_t) {
    if (!open_container()) return false;
    // depth_ counts only the containers already open, so 1 means a direct element of the outermost
    // one. A root object is not a command, and deeper objects only raise the depth.
    if (depth_ == 1) {
        current_ = nlohmann::json::object();
        in_command_ = true;
        members_ = 0;
    }
    ++depth_;
    return true;
}

bool CommandJsonSax::key(string_t& k) {
    if (!in_member()) return true;
    // Counts keys as they arrive, so repeated names and members that are never stored use up the
    // limit too.
    if (++members_ > kIbImportJsonMaxMembers) return stop("IBImport JSON command has too many members");
    // Waits for value() to use it. Opening a container does not clear it, so the next key replaces
    // it.
    pending_key_ = std::move(k);
    return true;
}

bool CommandJsonSax::end_object() {
    if (in_member()) {
        // Runs before the reset below, while current_ is still complete; the callback must copy
        // whatever it wants to keep.
        callback_(current_);
        current_ = nullptr;
        in_command_ = false;
        pending_key_.clear();
        members_ = 0;
    }
    if (depth_ > 0) --depth_;
    return true;
}

bool CommandJsonSax::start_array(std::size_t) {
    if (!open_container()) return false;
    ++depth_;
    return true;
}

bool CommandJsonSax::end_array() {
    if (depth_ > 0) --depth_;
    return true;
}

bool CommandJsonSax::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return stop(e.what());
}

// Non-zero integers and the exact texts "true" and "1" count as set. Everything else is false,
// including a missing member, "TRUE" and the float 1.0.
bool json_flag_value(const nlohmann::json* value) {
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        return text == "true" || text == "1";
    }
    return false;
}

// Expects CommandMessage to be decoded already, because the text is stored as it stands. Missing
// members fall back to empty text, 0 or false.
std::vector<std::uint8_t> build_ibimport_command_block_nbt(const nlohmann::json& object,
                                                            std::uint64_t max_tree_bytes) {
    nbt::tag_compound compound;
    compound.put("Command", string_member(object, "CommandMessage"));
    compound.put("CustomName", string_member(object, "Commandtitle"));
    compound.put("ExecuteOnFirstTick", std::int8_t{0});
    compound.put("LastOutput", std::string());
    const nlohmann::json* delay = member(object, "isTime");
    // Wraps modulo 2^32 rather than leaving a huge delay undefined.
    compound.put("TickDelay", delay == nullptr ? std::int32_t{0} : static_cast<std::int32_t>(json_number_as_u32(*delay)));
    compound.put("TrackOutput", std::int8_t{0});
    compound.put("Version", std::int32_t{38});
    // Inverted: an object without isRedstone gets auto = 1.
    compound.put("auto", byte_flag(!json_flag_value(member(object, "isRedstone"))));
    compound.put("conditionalMode", byte_flag(json_flag_value(member(object, "Conditional"))));
    compound.put("id", std::string("CommandBlock"));
    check_tree_beside(object, compound, max_tree_bytes);
    return nbt_to_le_bytes(compound);
}

std::vector<BlockEntity> read_ibimport_command_blocks(std::istream& in, std::span<const McFunctionCommand> commands,
                                                      std::uint64_t budget) {
    CommandBlockCollector collector(commands, budget);
    // The handler refers to the collector, which is declared first and so outlives it.
    CommandJsonSax sax([&](const nlohmann::json& object) { collector.add(object); });
    // A failed parse throws, so entities collected before the error are discarded rather than
    // returned in part.
    if (!parse_json_windowed(in, sax)) {
        throw std::runtime_error("IBImport 命令方块 JSON 无效: " + sax.error());
    }
    return collector.take();
}

}  // namespace korvel
