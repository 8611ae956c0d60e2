#pragma once
// The plain text of a Java-edition text component, as signs and custom names
// hold it: a JSON text ("{\"text\":\"a\",\"extra\":[\"b\"]}", "\"a\""), a bare
// string, or (newer saves) the component as an NBT compound or list.
#include <string>
#include <string_view>

namespace nbt {
class tag;
}

namespace korvel {

// Concatenates "text" (or, lacking it, "translate") of the component and its
// "extra" parts in order; text that is not JSON is taken as it is.
std::string plain_text_of_json_component(std::string_view json);
std::string plain_text_of_component(const nbt::tag& component);

}  // namespace korvel
