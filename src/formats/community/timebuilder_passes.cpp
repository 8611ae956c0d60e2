/*
 * Sorts JSON parse events into the data each pass needs, using a stack of frames instead of a
 * document tree. Scalars and opening containers go through begin_value, which acts on the role of
 * the enclosing frame and picks the role of a new container; below a role of none nothing is kept.
 * The passes share header_ and entries_: the entries pass needs the block_count of the header
 * pass, and the positions pass needs the entries with their pos_count, so they must run in that
 * order.
 */
#include "formats/community/timebuilder_passes.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "formats/community/json_value_events.hpp"

namespace korvel {

namespace {

std::int32_t position_int32_field(const nlohmann::json& value, const char* name) {
    if (!value.is_number_integer()) throw std::runtime_error(std::string(name) + " is not an integer");
    // An unsigned value is compared as uint64, because 18446744073709551615 read as int64 would be
    // -1 and seem to fit.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}
                          : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) throw std::runtime_error(std::string(name) + " exceeds int32");
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

}  // namespace

void throw_entry_failure(std::size_t index, const std::string& message) {
    throw std::runtime_error("block entry " + std::to_string(index) + ": " + message);
}

TimeBuilderSax::TimeBuilderSax(TimeBuilderPass pass, TimeBuilderHeader& header,
                               std::vector<TimeBuilderEntry>& entries, TimeBuilderPositionSink sink,
                               std::uint64_t kept_limit)
    : pass_(pass), header_(header), entries_(entries), sink_(std::move(sink)) {
    kept_.set_limit(kept_limit);
}

bool TimeBuilderSax::key(json::string_t& name) {
    // The value's begin event follows its key and reads the name from this same frame.
    frames_.back().member = name;
    return true;
}

bool TimeBuilderSax::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw std::runtime_error(error.what());
}

bool TimeBuilderSax::on_scalar(json value) {
    begin_value(&value, false);
    return true;
}

bool TimeBuilderSax::on_open(bool is_array) {
    // Runs before the push, while the top frame is still the parent.
    const Opened opened = begin_value(nullptr, is_array);
    Frame frame;
    frame.is_array = is_array;
    frame.role = opened.role;
    frame.entry = opened.entry;
    frames_.push_back(std::move(frame));
    return true;
}

bool TimeBuilderSax::on_close() {
    const Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.role == Role::position) finish_position(frame);
    return true;
}

TimeBuilderSax::Opened TimeBuilderSax::begin_value(const json* scalar_value, bool is_array) {
    if (frames_.empty()) {
        const bool is_object = !scalar_value && !is_array;
        if (pass_ == TimeBuilderPass::header) header_.root_is_object = is_object;
        return Opened{is_object ? Role::root : Role::none};
    }
    Frame& parent = frames_.back();
    const std::uint64_t item = parent.items++;
    switch (parent.role) {
        case Role::root: return begin_in_root(parent.member, scalar_value, is_array);
        case Role::block_array: return begin_in_block_array(item, scalar_value, is_array);
        case Role::entry: return begin_in_entry(parent, scalar_value, is_array);
        case Role::pos_array:
            if (!is_array) throw_entry_failure(parent.entry, "position is not an array");
            return Opened{Role::position, parent.entry};
        case Role::position:
            // Items past the third are dropped: [1,2,3,4] gives 1, 2, 3. A nested container still
            // takes its slot and later fails the integer test.
            if (parent.first_items.size() < 3) parent.first_items.push_back(kept_value(scalar_value, is_array));
            return Opened{};
        case Role::none: return Opened{};
    }
    return Opened{};
}

TimeBuilderSax::Opened TimeBuilderSax::begin_in_root(const std::string& member, const json* scalar_value,
                                                     bool is_array) {
    if (member == "version" && pass_ == TimeBuilderPass::header) {
        header_.version = scalar_value ? *scalar_value : json(nullptr);
    } else if (member == "block") {
        // For repeated members the last one wins. With two block members the header pass ends at
        // block_count 2, so later passes skip the first and enter the second.
        ++block_seen_;
        if (pass_ == TimeBuilderPass::header) {
            header_.block_count = block_seen_;
            header_.block_is_array = is_array;
        } else if (block_seen_ == header_.block_count && is_array) {
            return Opened{Role::block_array};
        }
    }
    return Opened{};
}

TimeBuilderSax::Opened TimeBuilderSax::begin_in_block_array(std::uint64_t item, const json* scalar_value,
                                                            bool is_array) {
    const bool is_object = !scalar_value && !is_array;
    if (pass_ == TimeBuilderPass::entries) {
        if (!is_object) throw_entry_failure(item, "entry is not an object");
        // Charged before the entry is added, so the limit is applied ahead of the growth.
        kept_.add(sizeof(TimeBuilderEntry));
        entries_.emplace_back();
        ++entries_opened_;
        return Opened{Role::entry, entries_.size() - 1};
    }
    if (!is_object) return Opened{};
    const std::size_t index = entries_opened_++;
    // Objects are matched to entries by order, so one more than the entries pass saw would index
    // past the vector. Fewer are noticed by the caller through entries_opened().
    if (index >= entries_.size()) throw std::runtime_error("TimeBuilder changed while parsing");
    return Opened{Role::entry, index};
}

TimeBuilderSax::Opened TimeBuilderSax::begin_in_entry(Frame& frame, const json* scalar_value, bool is_array) {
    TimeBuilderEntry& entry = entries_[frame.entry];
    const std::string& member = frame.member;
    if (pass_ == TimeBuilderPass::entries) {
        if (member == "name") {
            keep_text(scalar_value);
            entry.name = kept_value(scalar_value, is_array);
            entry.has_name = true;
        } else if (member == "aux") {
            keep_text(scalar_value);
            entry.aux = kept_value(scalar_value, is_array);
            entry.has_aux = true;
        } else if (member == "pos") {
            entry.has_pos = true;
            ++entry.pos_count;
            entry.pos_is_array = is_array;
        }
        return Opened{};
    }
    // The increment runs for each pos member, array or not, to match how pos_count was taken; only
    // the last one is entered.
    if (member == "pos" && ++frame.pos_seen == entry.pos_count && is_array) return Opened{Role::pos_array, frame.entry};
    return Opened{};
}

void TimeBuilderSax::keep_text(const json* scalar_value) {
    if (scalar_value && scalar_value->is_string()) kept_.add(scalar_value->get_ref<const std::string&>().size());
}

void TimeBuilderSax::finish_position(const Frame& position) {
    // A position with fewer than three items, such as [5,64], is skipped without an error, while a
    // bad item among three fails the entry.
    if (position.first_items.size() < 3) return;
    BlockPos at;
    try {
        at = BlockPos{position_int32_field(position.first_items[0], "x"), position_int32_field(position.first_items[1], "y"),
                      position_int32_field(position.first_items[2], "z")};
    } catch (const std::exception& error) {
        throw_entry_failure(position.entry, error.what());
    }
    // Called outside the try so that a failure thrown by the sink does not get the entry prefix a
    // second time.
    sink_(position.entry, at);
}

}  // namespace korvel
