#include "world_storage/block_entity_nbt.hpp"

#include <sstream>
#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag) {
    std::ostringstream stream(std::ios::binary);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
    const std::string bytes = std::move(stream).str();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> le_compound_with_id(const std::vector<std::uint8_t>& bytes, const std::string& id) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
    if (compound->has_key("id")) return bytes;
    compound->put("id", id);
    return nbt_to_le_bytes(*compound);
}

}  // namespace korvel
