#pragma once
// Block-entity data carried as text by community formats: stringified NBT
// (often URL-encoded), or a JSON object that may wrap it in "blockCompleteNBT".
// Both become the little-endian NBT bytes of one root compound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/default_memory_budget.hpp"
#include "platform/result.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {

// Containers nest at most this deep, so hostile text cannot exhaust the stack.
inline constexpr std::size_t kMaxTypedNbtDepth = 512;

// Empty text gives an empty byte vector (no block-entity data). Each tree
// built, from SNBT or JSON, takes at most max_tree_bytes: the call's budget.
Result<std::vector<std::uint8_t>> parse_typed_nbt(std::string_view text,
                                                  std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// For readers that drop a malformed block entity: the bytes, empty when the
// text does not parse. A tree past max_tree_bytes is no malformed text: its
// refusal is thrown as a std::runtime_error, so that the file is refused.
std::vector<std::uint8_t> parse_typed_nbt_or_drop(std::string_view text, std::uint64_t max_tree_bytes);

// Null for text that is empty after decoding and trimming; throws std::runtime_error.
std::unique_ptr<nbt::tag> parse_snbt(std::string_view text, std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// The same, the tree counted in an allowance the caller shares with what it holds meanwhile.
std::unique_ptr<nbt::tag> parse_snbt(std::string_view text, nbt::TreeAllowance& allowance);
// The bytes of a parsed root (its inner compound when it wraps one under an
// empty name), counted in the allowance of its tree while it stands.
std::vector<std::uint8_t> snbt_root_to_le_bytes(std::unique_ptr<nbt::tag> root, nbt::TreeAllowance& allowance);

// Every tree made from JSON comes from here; the forms with an allowance count
// it together with what the caller holds meanwhile (the document, the trees
// it keeps), so that all of it stays within the call's budget.
Result<std::vector<std::uint8_t>> json_to_nbt(const nlohmann::json& object,
                                              std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
Result<std::vector<std::uint8_t>> json_to_nbt(const nlohmann::json& object, nbt::TreeAllowance& allowance);
// Throws std::runtime_error, also for a tree past max_tree_bytes.
std::unique_ptr<nbt::tag> json_value_to_nbt(const nlohmann::json& value,
                                            std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
std::unique_ptr<nbt::tag> json_value_to_nbt(const nlohmann::json& value, nbt::TreeAllowance& allowance);

// '+' becomes a blank and %XX the byte; throws std::runtime_error on a bad
// escape. The result has room for `spare` bytes more.
std::string url_percent_decode(std::string_view bytes, std::size_t spare = 0);

// Cursor over prepared SNBT text. Every error is a std::runtime_error whose
// text ends with " (SNBT offset N)", N the byte position at that moment. The
// tree built takes at most max_tree_bytes: "{}," is three bytes of text but
// some 70 of tree.
class SnbtParser {
public:
    explicit SnbtParser(std::string_view text, std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget)
        : text_(text), own_allowance_(max_tree_bytes), allowance_(own_allowance_) {}
    SnbtParser(std::string_view text, nbt::TreeAllowance& allowance)
        : text_(text), own_allowance_(allowance.max_tree_bytes()), allowance_(allowance) {}
    SnbtParser(const SnbtParser&) = delete;
    SnbtParser& operator=(const SnbtParser&) = delete;

    std::unique_ptr<nbt::tag> parse_value();
    void skip_whitespace();
    bool at_end() const { return position >= text_.size(); }
    [[noreturn]] void fail(const std::string& message) const;

    std::size_t position = 0;

private:
    bool consume(char byte);
    char32_t read_hex4();
    std::string parse_quoted_string();
    std::string_view read_unquoted_token();
    std::unique_ptr<nbt::tag> parse_scalar(std::string_view token);
    std::unique_ptr<nbt::tag> parse_compound();
    std::unique_ptr<nbt::tag> parse_list();
    std::unique_ptr<nbt::tag> parse_typed_array(char letter);
    std::string read_compound_key();
    void append_escape(std::string& out);
    // Adds memory the tree has taken; fails past max_tree_bytes_.
    void count_tree_bytes(std::uint64_t bytes);

    std::string_view text_;
    std::size_t depth_ = 0;
    nbt::TreeAllowance own_allowance_;
    nbt::TreeAllowance& allowance_;
};

}  // namespace korvel
