/*
 * Flattens a text component to plain text by walking it depth first and appending to one output
 * string. There are two parallel walkers, one for parsed JSON and one for NBT tags, and both drop
 * styling and any other member they do not look for. A string tag at the top is handed to the JSON
 * path; strings further down in NBT are taken literally.
 */
#include "world_storage/java_text_component.hpp"

#include <nlohmann/json.hpp>

#include "nbt/nbt_tags.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

// Components nest through "extra"; deeper ones are cut off rather than
// followed, so hostile text cannot exhaust the stack.
constexpr int kMaxComponentDepth = 64;

void append_json_component(const nlohmann::json& component, std::string& out, int depth) {
    // An "extra" array costs two levels, one for the array and one for its part. Objects nested
    // that way sit at depths 0, 2, up to 64, so 33 of them give text and the next is dropped.
    if (depth > kMaxComponentDepth) return;
    if (component.is_string()) {
        out += component.get_ref<const std::string&>();
    } else if (component.is_array()) {
        for (const nlohmann::json& part : component) append_json_component(part, out, depth + 1);
    } else if (component.is_object()) {
        // A "text" that is a string wins even when empty; "translate" then adds nothing. The
        // translation key itself is output, not looked up.
        if (const auto text = component.find("text"); text != component.end() && text->is_string()) {
            out += text->get_ref<const std::string&>();
        } else if (const auto key = component.find("translate"); key != component.end() && key->is_string()) {
            out += key->get_ref<const std::string&>();
        }
        if (const auto extra = component.find("extra"); extra != component.end()) {
            append_json_component(*extra, out, depth + 1);
        }
    } else if (component.is_number() || component.is_boolean()) {
        out += component.dump();
    }
}

void append_nbt_component(const nbt::tag& component, std::string& out, int depth) {
    if (depth > kMaxComponentDepth) return;
    switch (component.get_type()) {
        case nbt::tag_type::String: out += component.as<nbt::tag_string>().get(); return;
        case nbt::tag_type::List:
            for (const nbt::value& part : component.as<nbt::tag_list>()) {
                // Null entries must be skipped before get() is dereferenced.
                if (part) append_nbt_component(part.get(), out, depth + 1);
            }
            return;
        case nbt::tag_type::Compound: {
            const auto& compound = component.as<nbt::tag_compound>();
            if (const std::string* text = string_member(compound, "text")) {
                out += *text;
            } else if (const std::string* key = string_member(compound, "translate")) {
                out += *key;
            }
            const auto extra = compound.find("extra");
            if (extra != compound.end() && extra->second) append_nbt_component(extra->second.get(), out, depth + 1);
            return;
        }
        default: return;
    }
}

}  // namespace

std::string plain_text_of_json_component(std::string_view json) {
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    // With exceptions turned off, a failed parse gives a discarded value, and the input is
    // returned as it came. Valid JSON null is not a failure and gives an empty string.
    if (parsed.is_discarded()) return std::string(json);
    std::string out;
    append_json_component(parsed, out, 0);
    return out;
}

std::string plain_text_of_component(const nbt::tag& component) {
    if (component.get_type() == nbt::tag_type::String) {
        return plain_text_of_json_component(component.as<nbt::tag_string>().get());
    }
    std::string out;
    append_nbt_component(component, out, 0);
    return out;
}

}  // namespace korvel
