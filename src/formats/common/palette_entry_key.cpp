/*
 * Builds a text key from a block state by sorting pointers to its properties, which leaves the
 * state's own order untouched and copies no property.
 */
#include "formats/common/palette_entry_key.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace korvel {

std::string palette_entry_key(const BlockState& state) {
    std::vector<const BlockStateProperty*> sorted;
    sorted.reserve(state.states.size());
    for (const BlockStateProperty& p : state.states) sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(), [](const BlockStateProperty* a, const BlockStateProperty* b) {
        // Type and value break ties, so even properties sharing a name come out in one order.
        return std::tie(a->name, a->type, a->value) < std::tie(b->name, b->type, b->value);
    });
    std::string key = state.name;
    key += '|';
    key += std::to_string(state.version);
    for (const BlockStateProperty* p : sorted) {
        key += '|';
        key += p->name;
        key += ':';
        key += std::to_string(property_type_code(p->type));
        key += '=';
        key += p->value;
    }
    return key;
}

}  // namespace korvel
