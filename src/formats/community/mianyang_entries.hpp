#pragma once
// The entries of the MianYang JSON layout (V1 to V3): what the discovery pass
// records, and one entry pass that either measures the box of all entries or
// places each entry's block (and block entity) relative to that box.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/palette_block_ids.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/int32_range.hpp"
#include "core/kept_bytes.hpp"
#include "core/sparse_block_store.hpp"

namespace korvel {

// One chunk object of the last "chunkedBlocks" array.
struct MianYangChunkInfo {
    std::int32_t start_x = 0;
    std::int32_t start_z = 0;
    std::uint64_t blocks_key_count = 0;  // "blocks" members of the chunk; the last one is read
    bool blocks_is_array = false;
};

// What a block name of the file costs once kept.
inline std::uint64_t kept_name_bytes(std::size_t length) { return sizeof(std::string) + length; }

// What the discovery pass found in the root object.
struct MianYangDocument {
    bool root_is_object = false;
    std::vector<std::string> names;
    std::uint64_t chunked_blocks_count = 0;  // "chunkedBlocks" members of the root; the last one is read
    std::vector<MianYangChunkInfo> chunks;
};

// The file no longer holds what an earlier pass saw; passes through the
// wrapper that names the entry.
class MianYangFileChanged : public std::runtime_error {
public:
    explicit MianYangFileChanged(const std::string& name) : std::runtime_error(name + " changed while parsing") {}
};

// A JSON integer within int32: "字段 " + name + " 不是整数" / " 超出 int32 范围" otherwise.
std::int32_t json_field_int32(const nlohmann::json& value, std::string_view name);
// a + b in 64 bits; outside int32 label + " 坐标溢出 int32".
std::int32_t add_coordinate_int32(std::int32_t a, std::int32_t b, std::string_view label);

struct MianYangBox {
    BlockPos min{kInt32Max, kInt32Max, kInt32Max};
    BlockPos max{kInt32Min, kInt32Min, kInt32Min};
};

class MianYangEntryPass {
public:
    // Measures the box (materialise false) or places into store relative to
    // box; each block-entity text's tree takes at most max_tree_bytes.
    MianYangEntryPass(std::string_view name, const MianYangDocument& document, RuntimeRegistry& registry,
                      SparseBlockStore& store, std::uint64_t max_tree_bytes, bool materialise, MianYangBox box = {});

    // The next chunk object of the read "chunkedBlocks" array.
    void begin_chunk();
    // One element of the chunk's read "blocks" array.
    void apply_mianyang_entry(const nlohmann::json& entry);
    // A failure of the entry being built: wrapped as the entry's own.
    [[noreturn]] void reject_entry(const std::string& message) const;

    std::uint64_t chunks_met() const { return chunks_met_; }
    std::uint64_t current_chunk() const { return chunk_; }
    std::uint64_t entry_count() const { return entry_count_; }
    const MianYangBox& box() const { return box_; }

private:
    void check_entry(const nlohmann::json& entry, BlockPos& at, std::uint64_t& name_index, std::uint16_t& data);
    void place(const nlohmann::json& entry, BlockPos at, std::uint64_t name_index, std::uint16_t data);
    std::int32_t relative(std::int32_t value, std::int32_t min, std::int32_t max) const;

    std::string name_;
    const MianYangDocument& document_;
    RuntimeRegistry& registry_;
    SparseBlockStore& store_;
    std::uint64_t max_tree_bytes_;
    bool materialise_;
    MianYangBox box_;
    std::uint64_t chunks_met_ = 0;
    std::uint64_t chunk_ = 0;
    std::uint64_t block_ = 0;
    std::uint64_t entry_count_ = 0;
    PaletteBlockIds block_ids_;
};

}  // namespace korvel
