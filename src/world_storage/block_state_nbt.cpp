/*
 * Converts block states between three forms: little-endian NBT bytes, the native form that keeps a
 * typed value map, and the public form with a list of properties. Reading goes from the bytes
 * through readNativeBlockState and readStatesCompound to the native form, then through
 * toBlockState to the public one. For the way back, toNbtValueMap rebuilds the map that
 * writeNativeBlockState encodes. Nothing is shared between calls; the only state that moves is the
 * caller's reader.
 */
#include "world_storage/block_state_nbt.hpp"

#include <stdexcept>

namespace Delvane::detail {

namespace {

constexpr std::string_view kMinecraftNamespace = "minecraft:";

bool isScalarType(std::uint8_t type) {
    return type == kNbtByte || type == kNbtShort || type == kNbtInt || type == kNbtLong || type == kNbtString;
}

// Zero stands for "no version", which is also what readNativeBlockState leaves when the member is
// absent. An entry read without a version is therefore written with 18168865, and a zero never
// reaches the bytes.
NbtValue versionValue(std::int32_t version) {
    NbtValue value;
    value.type = kNbtInt;
    value.number = version == 0 ? defaultBlockStateVersion : version;
    return value;
}

// Reads a compound nested in "states"; its members are scalars and are dropped.
void dropNestedCompound(ByteReader& reader) {
    for (;;) {
        const std::uint8_t type = reader.readU8();
        if (type == kNbtEnd) return;
        readNbtString(reader);
        // The value is read only to move the cursor past it; otherwise its bytes would be taken
        // for the next member's type.
        readNbtValue(reader, type);
    }
}

BlockState::Property toProperty(const std::string& name, const NbtValue& value) {
    BlockState::Property property;
    property.name = name;
    switch (value.type) {
        case kNbtByte:
            property.type = kPropertyByte;
            // The stored byte is unsigned, so it is made signed here: 255 becomes -1. toNbtValue
            // turns -1 back into 255.
            property.number = static_cast<std::int8_t>(value.byteValue);
            break;
        case kNbtShort: property.type = kPropertyShort; property.number = static_cast<std::int16_t>(value.number); break;
        case kNbtInt: property.type = kPropertyInt; property.number = static_cast<std::int32_t>(value.number); break;
        case kNbtLong: property.type = kPropertyLong; property.number = value.number; break;
        // readStatesCompound keeps only the five scalar types, so from there just strings arrive
        // here.
        default: property.type = kPropertyString; property.text = value.text; break;
    }
    return property;
}

// Type codes outside 0 to 4 are carried as int, as the registry does.
NbtValue toNbtValue(const BlockState::Property& property) {
    NbtValue value;
    switch (property.type) {
        case kPropertyByte:
            value.type = kNbtByte;
            value.byteValue = static_cast<std::uint8_t>(property.number);
            break;
        // A number too large for its type wraps instead of failing: 70000 as a short becomes 4464.
        case kPropertyShort: value.type = kNbtShort; value.number = static_cast<std::int16_t>(property.number); break;
        case kPropertyLong: value.type = kNbtLong; value.number = property.number; break;
        case kPropertyString: value.type = kNbtString; value.text = property.text; break;
        default: value.type = kNbtInt; value.number = static_cast<std::int32_t>(property.number); break;
    }
    return value;
}

}  // namespace

std::vector<std::uint8_t> writeNativeBlockState(std::string_view name, const NbtValueMap& states,
                                                std::int32_t version) {
    std::vector<std::uint8_t> out;
    out.reserve(48 + name.size());
    out.push_back(kNbtCompound);
    writeNbtString(out, "");
    NbtValue nameValue;
    nameValue.type = kNbtString;
    nameValue.text = std::string(name);
    writeNbtTag(out, kNbtString, "name", nameValue);
    out.push_back(kNbtCompound);
    writeNbtString(out, "states");
    // No end tag is added after the body, so the body has to bring the one that closes "states".
    // The kNbtEnd pushed last closes the root.
    const std::vector<std::uint8_t> body = encodeCompoundBody(states);
    out.insert(out.end(), body.begin(), body.end());
    writeNbtTag(out, kNbtInt, "version", versionValue(version));
    out.push_back(kNbtEnd);
    return out;
}

// Members may come in any order, and the root's own name is ignored. A missing member keeps its
// default: an empty name, no states or version 0. The reader stops just behind the root's end tag,
// so a following entry can be read from there.
NativeBlockState readNativeBlockState(ByteReader& reader) {
    if (reader.readU8() != kNbtCompound) throw std::runtime_error("block state root is not compound");
    readNbtString(reader);
    NativeBlockState state;
    for (;;) {
        const std::uint8_t type = reader.readU8();
        if (type == kNbtEnd) break;
        const std::string member = readNbtString(reader);
        if (member == "name" && type == kNbtString) {
            state.name = readNbtString(reader);
        } else if (member == "version" && (type == kNbtShort || type == kNbtInt || type == kNbtLong)) {
            state.version = static_cast<std::int32_t>(readNbtValue(reader, type).number);
        } else if (member == "states" && type == kNbtCompound) {
            state.states = readStatesCompound(reader);
        } else {
            // Unknown members, and known ones with an unexpected type, are read and dropped so
            // that the cursor reaches the next tag.
            readNbtValue(reader, type);
        }
    }
    return state;
}

NbtValueMap readStatesCompound(ByteReader& reader) {
    NbtValueMap states;
    for (;;) {
        const std::uint8_t type = reader.readU8();
        if (type == kNbtEnd) return states;
        std::string member = readNbtString(reader);
        if (isScalarType(type)) {
            // A repeated name keeps the later value.
            states.insert_or_assign(std::move(member), readNbtValue(reader, type));
        } else if (type == kNbtCompound) {
            dropNestedCompound(reader);
        } else {
            // Lists and arrays end the whole read here, while a nested compound is only dropped.
            throw std::runtime_error("unsupported nbt value type");
        }
    }
}

std::vector<BlockState::Property> toBlockStateProperties(const NbtValueMap& states) {
    std::vector<BlockState::Property> properties;
    properties.reserve(states.size());
    for (const auto& [name, value] : states) properties.push_back(toProperty(name, value));
    return properties;
}

NbtValueMap toNbtValueMap(const std::vector<BlockState::Property>& properties) {
    NbtValueMap states;
    for (const auto& property : properties) states.insert_or_assign(property.name, toNbtValue(property));
    return states;
}

BlockState toBlockState(const NativeBlockState& state) {
    BlockState converted;
    converted.name = state.name.empty() ? std::string("minecraft:air") : state.name;
    converted.states = toBlockStateProperties(state.states);
    converted.version = state.version;
    return converted;
}

// Any colon counts as a namespace. "stone" becomes "minecraft:stone", and an empty name becomes
// "minecraft:" alone.
std::string withMinecraftNamespace(std::string_view name) {
    // Another namespace (an add-on's block) is the name's own.
    if (name.find(':') != std::string_view::npos) return std::string(name);
    std::string prefixed(kMinecraftNamespace);
    prefixed.append(name);
    return prefixed;
}

}  // namespace Delvane::detail
