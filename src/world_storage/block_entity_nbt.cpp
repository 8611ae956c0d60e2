#include "world_storage/block_entity_nbt.hpp"

#include <exception>
#include <sstream>
#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag) {
    std::ostringstream stream(std::ios::binary);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
    const std::string bytes = std::move(stream).str();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::unique_ptr<nbt::tag_compound> readable_le_compound(const std::vector<std::uint8_t>& bytes) {
    try {
        std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
        return nbt::io::stream_reader(input, endian::little).read_compound().second;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string block_entity_id(const std::vector<std::uint8_t>& bytes) {
    const std::unique_ptr<nbt::tag_compound> compound = readable_le_compound(bytes);
    const std::string* id = compound ? string_member(*compound, "id") : nullptr;
    return id != nullptr ? *id : std::string();
}

}  // namespace korvel
