/*
 * Turns JSON parser events into recorded chunk data or single block entries by tracking where in
 * the document each event falls. Each container outside an entry gets a frame with a role, derived
 * from its parent's role and current member; unknown parts get Role::none, which their children
 * inherit. Discovery has to finish first, because the entry pass compares its own occurrence
 * counts with the recorded ones to pick the last duplicate of a member. Inside an entry, frames
 * pause and a stack of pointers into the growing JSON value takes over until the entry closes and
 * goes to the entry pass.
 */
#include "formats/community/mianyang_json_sax.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace korvel {
namespace {

constexpr std::size_t kMaxNames = 65'536;

void count_occurrence(std::uint64_t& count, const char* overflow) {
    if (count == std::numeric_limits<std::uint64_t>::max()) throw std::runtime_error(overflow);
    ++count;
}

}  // namespace

// A key arrives inside an open object, so a frame exists; the name stays there until the next key
// and tells the following value which member it belongs to.
bool MianYangSaxBase::key(json::string_t& name) {
    frames_.back().member = name;
    return true;
}

// Throwing ends the parse with the parser's own text, rather than a false return the caller would
// have to check.
bool MianYangSaxBase::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw std::runtime_error(error.what());
}

MianYangSaxBase::Frame MianYangSaxBase::pop() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return frame;
}

MianYangDiscoverySax::MianYangDiscoverySax(std::string_view name, MianYangDocument& document,
                                           std::uint64_t budget)
    : name_(name), document_(document), kept_(name_ + " namespaces and chunks") {
    kept_.set_limit(budget);
}

bool MianYangDiscoverySax::on_scalar(json value) {
    begin_value(&value, false);
    return true;
}

bool MianYangDiscoverySax::on_open(bool is_array) {
    // The role is worked out while the parent is still the top frame; the new frame goes on
    // afterwards. Ignored containers are pushed as well, so on_close pops the matching frame.
    push(begin_value(nullptr, is_array));
    return true;
}

bool MianYangDiscoverySax::on_close() {
    if (pop().role == Role::chunk) finish_chunk();
    return true;
}

MianYangSaxBase::Role MianYangDiscoverySax::begin_value(const json* scalar_value, bool is_array) {
    const bool is_object = !scalar_value && !is_array;
    if (frames_.empty()) {
        document_.root_is_object = is_object;
        return is_object ? Role::root : Role::none;
    }
    const Frame& parent = frames_.back();
    switch (parent.role) {
        case Role::root: return begin_in_root(parent.member, is_array);
        case Role::names: take_name(scalar_value); return Role::none;
        case Role::chunk_list:
            if (!is_object) throw std::runtime_error(name_ + " chunk #" + std::to_string(document_.chunks.size()) + " 缺少 blocks");
            // Clears the previous chunk's values, so a missing startX cannot inherit an older one.
            draft_ = ChunkDraft{};
            return Role::chunk;
        case Role::chunk: take_chunk_member(parent.member, scalar_value, is_array); return Role::none;
        default: return Role::none;
    }
}

MianYangSaxBase::Role MianYangDiscoverySax::begin_in_root(const std::string& member, bool is_array) {
    if (member == "namespaces") {
        // The earlier names go even if the new value is not an array, so the last member wins
        // whatever its type.
        forget_names();
        return is_array ? Role::names : Role::none;
    }
    if (member == "chunkedBlocks") {
        // Scalars and objects count as well as arrays; the entry pass counts the same way, which
        // keeps the two numberings aligned.
        count_occurrence(document_.chunked_blocks_count, "chunkedBlocks occurrence count overflow");
        forget_chunks();
        return is_array ? Role::chunk_list : Role::none;
    }
    return Role::none;
}

void MianYangDiscoverySax::forget_names() {
    // Gives back the same amount per name that take_name charged; the two formulas must stay
    // equal.
    for (const std::string& name : document_.names) kept_.release(kept_name_bytes(name.size()));
    document_.names.clear();
}

void MianYangDiscoverySax::forget_chunks() {
    kept_.release(document_.chunks.size() * sizeof(MianYangChunkInfo));
    document_.chunks.clear();
}

// Repeated names are kept, because entries refer to names by position and dropping one would shift
// those after it.
void MianYangDiscoverySax::take_name(const json* scalar_value) {
    const std::size_t k = document_.names.size();
    if (!scalar_value || !scalar_value->is_string() || scalar_value->get_ref<const std::string&>().empty()) {
        throw std::runtime_error(name_ + " namespace #" + std::to_string(k) + " 无效");
    }
    if (k >= kMaxNames) throw std::runtime_error(name_ + " namespace 数量超过安全上限 " + std::to_string(kMaxNames));
    kept_.add(kept_name_bytes(scalar_value->get_ref<const std::string&>().size()));
    document_.names.push_back(scalar_value->get_ref<const std::string&>());
}

void MianYangDiscoverySax::take_chunk_member(const std::string& member, const json* scalar_value, bool is_array) {
    // A container where a number belongs is kept as an empty one: it converts as no integer.
    const auto kept = [&] { return scalar_value ? *scalar_value : (is_array ? json::array() : json::object()); };
    if (member == "startX") {
        draft_.start_x = kept();
    } else if (member == "startZ") {
        draft_.start_z = kept();
    } else if (member == "blocks") {
        count_occurrence(draft_.blocks_count, "blocks occurrence count overflow");
        // Overwritten at each "blocks" member, so an array followed by a scalar leaves false and
        // the chunk is refused when it closes.
        draft_.blocks_is_array = is_array;
    }
}

// Start values are converted only now, so a later duplicate can replace a bad one: startX "a"
// followed by startX 5 yields 5. A start that never appeared is still JSON null and fails as not
// an integer.
void MianYangDiscoverySax::finish_chunk() {
    if (draft_.blocks_count == 0 || !draft_.blocks_is_array) {
        throw std::runtime_error(name_ + " chunk #" + std::to_string(document_.chunks.size()) + " 缺少 blocks");
    }
    kept_.add(sizeof(MianYangChunkInfo));
    document_.chunks.push_back(MianYangChunkInfo{json_field_int32(draft_.start_x, "startX"),
                                                 json_field_int32(draft_.start_z, "startZ"), draft_.blocks_count,
                                                 draft_.blocks_is_array});
}

MianYangEntrySax::MianYangEntrySax(const MianYangDocument& document, MianYangEntryPass& pass,
                                   std::uint64_t entry_limit)
    : document_(document), pass_(pass), weight_(entry_limit) {}

template <typename Add>
void MianYangEntrySax::weigh(Add&& add) {
    try {
        add();
    } catch (const std::runtime_error&) {
        pass_.reject_entry("条目超过 soft_memory_budget");
    }
}

namespace {

std::size_t text_bytes(const nlohmann::json& value) {
    return value.is_string() ? value.get_ref<const std::string&>().size() : 0;
}

}  // namespace

bool MianYangEntrySax::key(json::string_t& name) {
    if (building_.empty()) return MianYangSaxBase::key(name);
    // One key is enough for all depths, since build uses it as soon as the member's value begins,
    // before a nested key can overwrite it.
    entry_key_ = name;
    weigh([&] { weight_.add_member(name.size()); });
    return true;
}

bool MianYangEntrySax::on_scalar(json value) {
    if (!building_.empty()) {
        build(std::move(value), false);
        return true;
    }
    if (frames_.empty()) return true;
    const Frame& parent = frames_.back();
    if (parent.role == Role::root && parent.member == "chunkedBlocks") {
        // A scalar has nothing to read, but skipping it would make the occurrence number lag
        // behind discovery's.
        count_occurrence(chunked_blocks_seen_, "chunkedBlocks occurrence count overflow");
    } else if (parent.role == Role::chunk && parent.member == "blocks") {
        count_occurrence(blocks_seen_, "blocks occurrence count overflow");
    } else if (parent.role == Role::blocks) {
        weight_.reset();
        weigh([&] { weight_.add_value(text_bytes(value)); });
        // A scalar can't be a valid entry; passing it on lets check_entry reject it with the usual
        // position.
        pass_.apply_mianyang_entry(value);
    }
    return true;
}

bool MianYangEntrySax::on_open(bool is_array) {
    if (!building_.empty()) {
        build(is_array ? json::array() : json::object(), true);
        return true;
    }
    if (!frames_.empty() && frames_.back().role == Role::blocks) {
        weight_.reset();
        weigh([&] { weight_.add_container(); });
        entry_ = is_array ? json::array() : json::object();
        // From here on, a non-empty building_ routes events into the entry instead of the frames.
        building_.push_back(&entry_);
        return true;
    }
    push(begin_container(is_array));
    return true;
}

bool MianYangEntrySax::on_close() {
    if (building_.empty()) {
        pop();
        return true;
    }
    building_.pop_back();
    // The stack runs empty when the entry's outermost container closes, so the entry is complete.
    // Resetting entry_ then drops its tree before the next one is built.
    if (building_.empty()) {
        pass_.apply_mianyang_entry(entry_);
        entry_ = json();
    }
    return true;
}

MianYangSaxBase::Role MianYangEntrySax::begin_container(bool is_array) {
    if (frames_.empty()) return is_array ? Role::none : Role::root;
    const Frame& parent = frames_.back();
    if (parent.role == Role::root && parent.member == "chunkedBlocks") {
        count_occurrence(chunked_blocks_seen_, "chunkedBlocks occurrence count overflow");
        // With two "chunkedBlocks" members recorded, the first gets Role::none and is passed over,
        // and the second is read.
        return chunked_blocks_seen_ == document_.chunked_blocks_count && is_array ? Role::chunk_list : Role::none;
    }
    if (parent.role == Role::chunk_list && !is_array) {
        // begin_chunk throws if this chunk was not recorded, which keeps the later lookup by
        // current_chunk in range. The "blocks" count then restarts, as it is per chunk.
        pass_.begin_chunk();
        blocks_seen_ = 0;
        return Role::chunk;
    }
    if (parent.role == Role::chunk && parent.member == "blocks") {
        count_occurrence(blocks_seen_, "blocks occurrence count overflow");
        const MianYangChunkInfo& chunk = document_.chunks[pass_.current_chunk()];
        return blocks_seen_ == chunk.blocks_key_count && is_array ? Role::blocks : Role::none;
    }
    return Role::none;
}

void MianYangEntrySax::build(json value, bool opens) {
    // Weighed before insertion, so an oversized entry fails before the value joins the tree.
    weigh([&] { opens ? weight_.add_container() : weight_.add_value(text_bytes(value)); });
    json& parent = *building_.back();
    json* placed = nullptr;
    if (parent.is_array()) {
        // Growing the array may move its elements, but building_ holds pointers only to open
        // containers, and those inside this parent are already closed.
        parent.push_back(std::move(value));
        placed = &parent.back();
    } else {
        // A repeated key replaces the earlier value.
        placed = &(parent[entry_key_] = std::move(value));
    }
    if (opens) building_.push_back(placed);
}

}  // namespace korvel
