/*
 * Writes a RawSchem as a gzip-compressed NBT document, with the palette before or after the block
 * data as the test asks. The compounds are opened by a type and a name and closed by an End, each
 * written by hand, so the caller's raw bytes can stand between the tags. Those bytes follow the
 * block data directly in both layouts. For an unterminated file the gzip stream is closed right
 * after them and the writer returns, which leaves valid gzip around NBT that breaks off.
 */
#include "schem_file_builder.hpp"

#include <fstream>

#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel::schem_world_test {
namespace {

// Packs each palette index as a varint, low seven bits first, with the high bit set while more
// bytes follow. An index below 128 takes one byte; 300 becomes 0xAC 0x02.
std::vector<std::int8_t> encode(const std::vector<std::uint32_t>& indices) {
    std::vector<std::int8_t> bytes;
    for (std::uint32_t v : indices) {
        while (v >= 0x80) {
            bytes.push_back(static_cast<std::int8_t>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<std::int8_t>(v));
    }
    return bytes;
}

void write_palette(nbt::io::stream_writer& writer, const RawSchem& schem) {
    nbt::tag_compound palette;
    for (const auto& [text, index] : schem.palette) palette.put(text, index);
    writer.write_tag("Palette", palette);
}

// False when the file ends with these bytes.
bool write_after_data(zlib::ozlibstream& gzip, const RawSchem& schem) {
    gzip.write(schem.after_data.data(), static_cast<std::streamsize>(schem.after_data.size()));
    if (!schem.unterminated) return true;
    gzip.close();
    return false;
}

}  // namespace

void write_raw_schem(const std::filesystem::path& file, const RawSchem& schem) {
    std::ofstream out(file, std::ios::binary);
    zlib::ozlibstream gzip(out, 1, true);
    nbt::io::stream_writer writer(gzip);
    writer.write_type(nbt::tag_type::Compound);
    writer.write_string("Schematic");
    // NBT shorts are signed, so an edge above 32,767 would be written as a negative number.
    writer.write_tag("Width", nbt::tag_short(static_cast<std::int16_t>(schem.size.x)));
    writer.write_tag("Height", nbt::tag_short(static_cast<std::int16_t>(schem.size.y)));
    writer.write_tag("Length", nbt::tag_short(static_cast<std::int16_t>(schem.size.z)));
    const nbt::tag_byte_array data(encode(schem.indices));
    if (schem.nested) {
        writer.write_tag("Version", nbt::tag_int(3));
        writer.write_type(nbt::tag_type::Compound);
        writer.write_string("Blocks");
        if (!schem.palette_after_data) write_palette(writer, schem);
        writer.write_tag("Data", data);
        if (!write_after_data(gzip, schem)) return;
        if (schem.palette_after_data) write_palette(writer, schem);
        // Closes Blocks; the End after the branches closes the document.
        writer.write_type(nbt::tag_type::End);
    } else {
        writer.write_tag("Version", nbt::tag_int(2));
        if (!schem.palette_after_data) write_palette(writer, schem);
        writer.write_tag("BlockData", data);
        if (!write_after_data(gzip, schem)) return;
        if (schem.palette_after_data) write_palette(writer, schem);
    }
    writer.write_type(nbt::tag_type::End);
    gzip.close();
}

}  // namespace korvel::schem_world_test
