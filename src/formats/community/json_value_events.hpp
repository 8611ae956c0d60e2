#pragma once
// The value events of the JSON library's SAX interface folded into three:
// a scalar (as a JSON value), the opening of an array or object, and a
// closing. A handler derives from JsonValueEvents<Handler>, defines
// on_scalar(json), on_open(bool is_array) and on_close(), each returning
// whether to go on, and adds key and parse_error of its own.
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvel {

template <typename Handler>
class JsonValueEvents {
public:
    bool null() { return self().on_scalar(nlohmann::json(nullptr)); }
    bool boolean(bool value) { return self().on_scalar(nlohmann::json(value)); }
    bool number_integer(nlohmann::json::number_integer_t value) { return self().on_scalar(nlohmann::json(value)); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return self().on_scalar(nlohmann::json(value)); }
    bool number_float(nlohmann::json::number_float_t value, const nlohmann::json::string_t&) {
        return self().on_scalar(nlohmann::json(value));
    }
    bool string(nlohmann::json::string_t& value) { return self().on_scalar(nlohmann::json(std::move(value))); }
    bool binary(nlohmann::json::binary_t& value) { return self().on_scalar(nlohmann::json(std::move(value))); }
    bool start_object(std::size_t) { return self().on_open(false); }
    bool start_array(std::size_t) { return self().on_open(true); }
    bool end_object() { return self().on_close(); }
    bool end_array() { return self().on_close(); }

private:
    Handler& self() { return static_cast<Handler&>(*this); }
};

// What a handler keeps of a value whose events it only saw begin: the scalar
// itself, or an empty array or object in place of a container.
inline nlohmann::json kept_value(const nlohmann::json* scalar, bool is_array) {
    if (scalar) return *scalar;
    return is_array ? nlohmann::json::array() : nlohmann::json::object();
}

}  // namespace korvel
