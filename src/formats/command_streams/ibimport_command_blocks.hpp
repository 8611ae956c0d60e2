#pragma once
// The second segment of an IBImport file: a JSON array of command-block
// settings, read object by object with a SAX handler and turned into
// command-block entities where the script places a block.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/value_types.hpp"
#include "formats/command_streams/command_point_index.hpp"
#include "formats/common/command_box.hpp"

namespace korvel {

inline constexpr std::size_t kIbImportJsonMaxString = 16777216;
inline constexpr std::size_t kIbImportJsonMaxDepth = 128;
inline constexpr std::size_t kIbImportJsonMaxMembers = 4096;

// Collects the objects on the second level of nesting and hands each to the
// callback when it closes; everything else is only counted for depth.
class CommandJsonSax : public nlohmann::json_sax<nlohmann::json> {
public:
    using EntryCallback = std::function<void(const nlohmann::json&)>;

    explicit CommandJsonSax(EntryCallback callback) : callback_(std::move(callback)) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override;
    bool binary(binary_t& v) override;
    bool start_object(std::size_t) override;
    bool key(string_t& k) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override;

    const std::string& error() const { return error_; }

private:
    bool value(nlohmann::json v);
    bool open_container();
    bool stop(std::string message);
    bool in_member() const { return in_command_ && depth_ == 2; }

    EntryCallback callback_;
    nlohmann::json current_;
    std::string pending_key_;
    std::string error_;
    std::uint64_t depth_ = 0;
    bool in_command_ = false;
    std::uint64_t members_ = 0;
};

// Reads the command-block segment into its entities in the order met;
// objects whose position no command holds are dropped, a later object at a
// position replaces the earlier one, and the entities take at most `budget`
// bytes. Failures are thrown with their messages.
std::vector<BlockEntity> read_ibimport_command_blocks(std::istream& in, std::span<const McFunctionCommand> commands,
                                                      std::uint64_t budget);

// One settings object (its position already known to be placed) as the
// little-endian NBT of a command block, its "CommandMessage" decoded. The
// tree counts with the object against max_tree_bytes (the call's budget) and
// throws the tree refusal past it.
std::vector<std::uint8_t> build_ibimport_command_block_nbt(const nlohmann::json& object,
                                                            std::uint64_t max_tree_bytes);

// true, non-zero integers and the strings "true" and "1".
bool json_flag_value(const nlohmann::json* value);

}  // namespace korvel
