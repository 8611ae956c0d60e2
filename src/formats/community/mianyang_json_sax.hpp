#pragma once
// The streaming passes over a MianYang JSON document. The discovery pass
// records the names and the chunk objects of the root; an entry pass builds
// one entry of the read "blocks" arrays at a time, weighed against the
// budget, and hands it to a MianYangEntryPass. Nothing else is built.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/community/json_value_events.hpp"
#include "formats/community/mianyang_entries.hpp"
#include "formats/common/json_element_weight.hpp"

namespace korvel {

// What the SAX events of a MianYang pass share: the open containers and the
// member each object is at. A subclass gives new containers their role.
class MianYangSaxBase {
public:
    using json = nlohmann::json;

    bool key(json::string_t& name);
    [[noreturn]] bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error);

protected:
    enum class Role : std::uint8_t { none, root, names, chunk_list, chunk, blocks };
    struct Frame {
        Role role = Role::none;
        std::string member;
    };

    void push(Role role) { frames_.push_back(Frame{role, {}}); }
    Frame pop();

    std::vector<Frame> frames_;
};

class MianYangDiscoverySax : public MianYangSaxBase, public JsonValueEvents<MianYangDiscoverySax> {
public:
    // The names and chunk objects kept stay within `budget` bytes.
    MianYangDiscoverySax(std::string_view name, MianYangDocument& document, std::uint64_t budget);


private:
    struct ChunkDraft {
        json start_x;
        json start_z;
        std::uint64_t blocks_count = 0;
        bool blocks_is_array = false;
    };

    friend class JsonValueEvents<MianYangDiscoverySax>;
    bool on_scalar(json value);
    bool on_open(bool is_array);
    bool on_close();
    // A value (scalar_value set) or container begins; gives a container's role.
    Role begin_value(const json* scalar_value, bool is_array);
    Role begin_in_root(const std::string& member, bool is_array);
    void take_name(const json* scalar_value);
    void take_chunk_member(const std::string& member, const json* scalar_value, bool is_array);
    void finish_chunk();
    // A later "namespaces" or "chunkedBlocks" member replaces what an earlier one left.
    void forget_names();
    void forget_chunks();

    std::string name_;
    MianYangDocument& document_;
    ChunkDraft draft_;
    KeptBytes kept_;
};

class MianYangEntrySax : public MianYangSaxBase, public JsonValueEvents<MianYangEntrySax> {
public:
    // Entries may weigh up to entry_limit bytes while they are built.
    MianYangEntrySax(const MianYangDocument& document, MianYangEntryPass& pass, std::uint64_t entry_limit);

    bool key(json::string_t& name);

private:
    friend class JsonValueEvents<MianYangEntrySax>;
    bool on_scalar(json value);
    bool on_open(bool is_array);
    bool on_close();
    Role begin_container(bool is_array);
    // Adds a value (or an opened container) to the entry being built.
    void build(json value, bool opens);
    // Adds to the weight of the entry being built; past the limit the entry fails.
    template <typename Add>
    void weigh(Add&& add);

    const MianYangDocument& document_;
    MianYangEntryPass& pass_;
    ElementWeight weight_;
    std::uint64_t chunked_blocks_seen_ = 0;
    std::uint64_t blocks_seen_ = 0;
    // The entry being built: its root and the open containers inside it.
    json entry_;
    std::vector<json*> building_;
    std::string entry_key_;
};

}  // namespace korvel
