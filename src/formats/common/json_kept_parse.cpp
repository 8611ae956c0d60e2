#include "formats/common/json_kept_parse.hpp"

#include <cstddef>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

using Json = nlohmann::json;
using Event = Json::parse_event_t;

class KeptJsonSax {
public:
    explicit KeptJsonSax(const KeptJsonCallback& callback) : callback_(callback) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool flag) { return value(Json(flag)); }
    bool number_integer(Json::number_integer_t number) { return value(Json(number)); }
    bool number_unsigned(Json::number_unsigned_t number) { return value(Json(number)); }
    bool number_float(Json::number_float_t number, const std::string&) { return value(Json(number)); }
    bool string(std::string& text) { return value(Json(std::move(text))); }
    bool binary(Json::binary_t& bytes) { return value(Json(std::move(bytes))); }
    bool start_object(std::size_t) { return start(Event::object_start, Json::value_t::object); }
    bool start_array(std::size_t) { return start(Event::array_start, Json::value_t::array); }
    bool end_object() { return end(Event::object_end); }
    bool end_array() { return end(Event::array_end); }

    bool key(std::string& text) {
        Json parsed(text);
        member_kept_ = callback_(depth(), Event::key, parsed);
        if (!member_kept_ || frames_.back().container == nullptr) return true;
        Frame& parent = frames_.back();
        parent.member = std::move(text);
        slot_ = &((*parent.container)[parent.member] = Json(Json::value_t::discarded));
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    Json take_root() {
        if (root_.is_discarded()) return Json(nullptr);
        return std::move(root_);
    }

private:
    struct Frame {
        // Null when the container is not built (dropped or under a dropped parent).
        Json* container = nullptr;
        // Whether its start was kept: only then do its scalars reach the callback.
        bool kept = false;
        // In an object: the key of the member being read.
        std::string member;
    };

    int depth() const { return static_cast<int>(frames_.size()); }
    bool values_reported() const { return frames_.empty() || frames_.back().kept; }

    // Where a kept value goes, or null when it has no place.
    Json* place(Json&& parsed) {
        if (frames_.empty()) {
            root_ = std::move(parsed);
            return &root_;
        }
        Frame& parent = frames_.back();
        if (parent.container == nullptr) return nullptr;
        if (parent.container->is_array()) {
            auto& items = parent.container->get_ref<Json::array_t&>();
            items.push_back(std::move(parsed));
            return &items.back();
        }
        if (!member_kept_) return nullptr;
        *slot_ = std::move(parsed);
        return slot_;
    }

    // Takes a dropped value out of its parent: the last element of an array, the current member of an object.
    void drop_last_of(Frame& parent) {
        if (parent.container == nullptr) return;
        if (parent.container->is_array()) {
            parent.container->get_ref<Json::array_t&>().pop_back();
        } else if (member_kept_) {
            parent.container->erase(parent.member);
        }
    }

    bool value(Json&& parsed) {
        if (!values_reported()) return true;
        if (callback_(depth(), Event::value, parsed)) {
            place(std::move(parsed));
        } else if (!frames_.empty() && frames_.back().container != nullptr && frames_.back().container->is_object()) {
            drop_last_of(frames_.back());
        }
        return true;
    }

    bool start(Event event, Json::value_t type) {
        const bool kept = callback_(depth(), event, discarded_);
        Json* container = nullptr;
        if (kept) {
            container = place(Json(type));
        } else if (!frames_.empty() && frames_.back().container != nullptr &&
                   frames_.back().container->is_object()) {
            drop_last_of(frames_.back());
        }
        frames_.push_back(Frame{container, kept, {}});
        return true;
    }

    bool end(Event event) {
        Json* container = frames_.back().container;
        const bool kept = container == nullptr || callback_(depth() - 1, event, *container);
        frames_.pop_back();
        if (kept) return true;
        if (frames_.empty()) {
            root_ = Json(Json::value_t::discarded);
        } else {
            // A member's key may have been kept again inside the dropped value; it was this member's.
            member_kept_ = true;
            drop_last_of(frames_.back());
        }
        return true;
    }

    const KeptJsonCallback& callback_;
    Json root_;
    std::vector<Frame> frames_;
    // The answer for the latest key and the member it made in its object.
    bool member_kept_ = false;
    Json* slot_ = nullptr;
    Json discarded_ = Json(Json::value_t::discarded);
};

}  // namespace

nlohmann::json parse_kept_json(std::string_view text, const KeptJsonCallback& callback) {
    KeptJsonSax sax(callback);
    (void)Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true, false);
    return sax.take_root();
}

nlohmann::json parse_kept_json(std::istream& input, const KeptJsonCallback& callback, std::uint64_t element_limit) {
    KeptJsonSax sax(callback);
    JsonTokenWindow limited(*input.rdbuf(), element_limit);
    std::istream limited_input(&limited);
    (void)Json::sax_parse(limited_input, &sax, Json::input_format_t::json, true, false);
    return sax.take_root();
}

}  // namespace korvel
