/*
 * Builds a JSON document from parser events while charging a tree allowance for its memory, and
 * can measure or free a finished document. The events attach each value under the innermost open
 * container, and a refused charge leaves the parse as an exception. The same size helpers serve
 * the parse and the later measuring walk, so both count by one set of rules. Measuring and freeing
 * keep explicit stacks in place of recursion, so nesting depth does not use up the call stack.
 */
#include "blocks/bounded_json_document.hpp"

#include <cstddef>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

using Json = nlohmann::json;

// What the parts of a document take, as the allocator hands them out.
constexpr std::uint64_t kSlotBytes = sizeof(Json);
// The four pointers stand for a map node's tree links and colour. The pair holds the value itself,
// so a member's slot must not be charged again.
constexpr std::uint64_t kMemberNodeBytes =
    nbt::allocation_bytes(4 * sizeof(void*) + sizeof(std::pair<const std::string, Json>));
constexpr std::uint64_t kObjectBytes = nbt::allocation_bytes(sizeof(Json::object_t));
constexpr std::uint64_t kArrayBytes = nbt::allocation_bytes(sizeof(Json::array_t));

std::uint64_t binary_bytes(const Json::binary_t& bytes) {
    return nbt::allocation_bytes(sizeof(Json::binary_t)) + nbt::allocation_bytes(bytes.size());
}

// Counts capacity: three elements in storage for four count as four slots.
std::uint64_t element_storage_bytes(const Json::array_t& elements) {
    return nbt::storage_bytes(elements.capacity(), kSlotBytes);
}

// A value's own heap blocks beyond its slot; an object's members and an array's elements are apart.
std::uint64_t own_value_bytes(const Json& value) {
    // Numbers, booleans and null live inside the slot, so they add nothing here.
    switch (value.type()) {
        case Json::value_t::object: return kObjectBytes;
        case Json::value_t::array: return kArrayBytes + element_storage_bytes(value.get_ref<const Json::array_t&>());
        case Json::value_t::string: return json_string_bytes(value.get_ref<const std::string&>());
        case Json::value_t::binary: return binary_bytes(value.get_binary());
        default: return 0;
    }
}

// Receives the parser's events and grows the document in place. A refusal may unwind through it at
// any event, and the destructor then frees the part already built.
class CountedDocumentSax {
public:
    CountedDocumentSax(nbt::TreeAllowance& allowance, JsonSyntaxErrors errors)
        : allowance_(allowance), errors_(errors) {}
    // The stack of open parents goes with the parse; the document stays,
    // unless the parse was refused.
    ~CountedDocumentSax() {
        allowance_.give_back(nbt::storage_bytes(open_.capacity(), sizeof(Json*)));
        // After a successful take_root the root is a moved-from null, so this costs nothing. After
        // a refusal or a syntax error it still holds the partial document.
        dismantle_json(root_);
    }
    CountedDocumentSax(const CountedDocumentSax&) = delete;
    CountedDocumentSax& operator=(const CountedDocumentSax&) = delete;

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool flag) { return scalar(Json(flag)); }
    bool number_integer(Json::number_integer_t number) { return scalar(Json(number)); }
    bool number_unsigned(Json::number_unsigned_t number) { return scalar(Json(number)); }
    bool number_float(Json::number_float_t number, const std::string&) { return scalar(Json(number)); }
    bool string(std::string& text) {
        // Charged before the move, which would leave the text empty and its heap block uncounted.
        allowance_.take(json_string_bytes(text));
        return scalar(Json(std::move(text)));
    }
    bool binary(Json::binary_t& bytes) {
        allowance_.take(binary_bytes(bytes));
        return scalar(Json(std::move(bytes)));
    }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& text) {
        allowance_.take(json_member_bytes(text));
        // Map nodes do not move, so the pointer holds until the value arrives. A repeated key
        // finds its existing member: the later value replaces the earlier one, though the charge
        // is made again.
        member_ = &(*open_.back())[text];
        return true;
    }

    // A template, so that the throw below keeps the library's concrete exception type instead of
    // slicing it to a base.
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (errors_ == JsonSyntaxErrors::throw_library_error) throw error;
        failed_ = true;
        return false;
    }

    // A failed parse leaves the partial root behind for the destructor to dismantle.
    Json take_root() { return failed_ ? Json(Json::value_t::discarded) : std::move(root_); }

private:
    // Puts a value where the parse stands: the root, an array's end or the
    // member of the latest key, whose slot was counted with its node.
    Json* place(Json&& parsed) {
        // Only the root pays for its slot directly. An element's slot is paid through its array's
        // storage, a member's through its node.
        if (open_.empty()) {
            allowance_.take(kSlotBytes);
            root_ = std::move(parsed);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) return &append_counted(parent.get_ref<Json::array_t&>(), std::move(parsed), allowance_);
        *member_ = std::move(parsed);
        return member_;
    }

    bool scalar(Json&& parsed) {
        place(std::move(parsed));
        return true;
    }

    bool open(Json::value_t type) {
        allowance_.take(json_container_bytes(type));
        allowance_.make_room_for_one(open_);
        // The pointer stays good while the container is open: it is its parent's last value, and
        // the parent's storage cannot grow until this container closes.
        open_.push_back(place(Json(type)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    nbt::TreeAllowance& allowance_;
    JsonSyntaxErrors errors_;
    Json root_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    bool failed_ = false;
};

}  // namespace

std::uint64_t json_container_bytes(nlohmann::json::value_t type) {
    return type == Json::value_t::object ? kObjectBytes : kArrayBytes;
}

std::uint64_t json_member_bytes(const std::string& key) {
    return kMemberNodeBytes + nbt::text_allocation_bytes(key);
}

std::uint64_t json_string_bytes(const std::string& text) {
    return nbt::allocation_bytes(sizeof(std::string)) + nbt::text_allocation_bytes(text);
}

// The returned reference holds only until the array's storage next moves.
nlohmann::json& append_counted(nlohmann::json::array_t& elements, nlohmann::json&& element,
                               nbt::TreeAllowance& allowance) {
    allowance.make_room_for_one(elements);
    elements.push_back(std::move(element));
    return elements.back();
}

namespace {

bool holds_values(const Json& value) { return value.is_structured() && !value.empty(); }

// Takes the last value out of a container that holds some.
Json take_last_value(Json& container) {
    // Needs a non-empty container. Taking from the end shifts no other elements, and the
    // moved-from null left behind has nothing nested to free.
    Json value;
    if (container.is_array()) {
        auto& elements = container.get_ref<Json::array_t&>();
        value = std::move(elements.back());
        elements.pop_back();
    } else {
        auto& members = container.get_ref<Json::object_t&>();
        const auto last = std::prev(members.end());
        value = std::move(last->second);
        members.erase(last);
    }
    return value;
}

}  // namespace

void dismantle_json(nlohmann::json& document) noexcept {
    // A scalar or an empty container is freed at no cost.
    if (!holds_values(document)) {
        document = nullptr;
        return;
    }
    // The containers being emptied, one a level.
    std::vector<Json> pending;
    // For [[1,2],3], the 3 is taken and dropped, then [1,2] is pushed and emptied from its end,
    // then both empty containers are popped. A child is emptied before its parent is looked at
    // again, which keeps the stack to one entry a level.
    try {
        pending.push_back(std::move(document));
        while (!pending.empty()) {
            if (!holds_values(pending.back())) {
                pending.pop_back();
                continue;
            }
            Json value = take_last_value(pending.back());
            if (holds_values(value)) pending.push_back(std::move(value));
        }
    } catch (const std::bad_alloc&) {
        // No room for the stack of levels: what is left goes the library's way.
    }
    // If the very first push found no memory, the document was not moved from and is freed here.
    document = nullptr;
}

std::uint64_t json_document_bytes(const nlohmann::json& document) {
    // A level of containers being walked: a stack as deep as the document,
    // whatever its breadth, and of its own, deeper than the call stack allows.
    struct Level {
        Json::const_iterator next;
        Json::const_iterator end;
        bool members;
    };
    // The root's slot is added once. For {"a":[1,2]} the walk then adds the object's block, the
    // node of "a", and the array's block with its storage; the two numbers add nothing.
    std::uint64_t bytes = kSlotBytes + own_value_bytes(document);
    std::vector<Level> levels;
    if (holds_values(document)) levels.push_back({document.cbegin(), document.cend(), document.is_object()});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.end) {
            levels.pop_back();
            continue;
        }
        // Advance before the push below: it can reallocate the stack and leave the level reference
        // dangling.
        const Json::const_iterator at = level.next++;
        // key() is valid only on an object's iterator; on an array's it throws.
        if (level.members) bytes += json_member_bytes(at.key());
        const Json& value = *at;
        bytes += own_value_bytes(value);
        if (holds_values(value)) levels.push_back({value.cbegin(), value.cend(), value.is_object()});
    }
    return bytes;
}

nbt::TreeAllowance allowance_beside(const nlohmann::json& source, std::uint64_t max_tree_bytes) {
    nbt::TreeAllowance allowance(max_tree_bytes);
    allowance.take(json_document_bytes(source));
    return allowance;
}

void check_tree_beside(const nlohmann::json& source, const nbt::tag& tree, std::uint64_t max_tree_bytes) {
    // The allowance is a temporary, used only for its refusal.
    allowance_beside(source, max_tree_bytes).take(nbt::tree_bytes(tree));
}

nlohmann::json parse_bounded_json(std::string_view text, nbt::TreeAllowance& allowance, JsonSyntaxErrors errors) {
    // The parse's result can be ignored because the handler records failure itself. The true flag
    // makes text after the first value a syntax error, and the false one does the same for
    // comments.
    CountedDocumentSax sax(allowance, errors);
    (void)Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true, false);
    return sax.take_root();
}

}  // namespace korvel
