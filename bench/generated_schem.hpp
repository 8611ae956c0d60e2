#pragma once
// The generated 512 x 256 x 512 Schem (67 million blocks, 429 palette entries,
// half of them air) that the Schem benchmarks read.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "nbt/io/ozlibstream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace korvel::bench {

inline constexpr int kWidth = 512, kHeight = 256, kLength = 512;

inline void put_u16(std::ostream& out, std::uint16_t v) {
    const char bytes[] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(bytes, 2);
}
inline void put_i32(std::ostream& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    const char bytes[] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                          static_cast<char>(u)};
    out.write(bytes, 4);
}
// A string payload: its length, then its bytes.
inline void put_text(std::ostream& out, const std::string& text) {
    put_u16(out, static_cast<std::uint16_t>(text.size()));
    out << text;
}
inline void put_tag(std::ostream& out, char type, const std::string& name) {
    out.put(type);
    put_text(out, name);
}

inline std::vector<std::string> palette_texts() {
    std::vector<std::string> texts{"minecraft:air"};
    for (int d = 1; d <= 7; ++d)
        for (const char* p : {"false", "true"})
            for (const char* w : {"false", "true"})
                texts.push_back("minecraft:oak_leaves[distance=" + std::to_string(d) + ",persistent=" + p +
                                ",waterlogged=" + w + "]");
    const char* instruments[] = {"harp", "basedrum", "snare", "hat",   "bass",           "flute",    "bell",       "guitar",
                                 "chime", "xylophone", "iron_xylophone", "cow_bell", "didgeridoo", "bit", "banjo", "pling"};
    for (const char* instrument : instruments)
        for (int note = 0; note < 25; ++note)
            texts.push_back(std::string("minecraft:note_block[instrument=") + instrument +
                            ",note=" + std::to_string(note) + ",powered=false]");
    return texts;
}

// Half air, the rest spread over the palette, varints of one and two bytes,
// for a structure `width` blocks wide; `visit` receives the varint bytes in
// pieces of about one plane.
template <typename Visit>
void visit_block_data(std::size_t palette_size, int width, int height, int length, Visit&& visit) {
    std::vector<char> bytes;
    std::uint32_t state = 0x9E3779B9u;
    const std::size_t plane = std::size_t(width) * std::size_t(length);
    for (std::size_t i = 0; i < plane * std::size_t(height); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::uint32_t index = (state & 1) ? 0 : 1 + (state >> 8) % static_cast<std::uint32_t>(palette_size - 1);
        if ((i / std::size_t(width)) % 4 != 0) index = (i / 64) % 3 == 0 ? 0 : index;  // long air runs as in real builds
        while (index >= 0x80) {
            bytes.push_back(static_cast<char>(index | 0x80));
            index >>= 7;
        }
        bytes.push_back(static_cast<char>(index));
        if ((i + 1) % plane == 0) {
            visit(bytes);
            bytes.clear();
        }
    }
}

// The root of a Schem V2 document up to its extent.
inline void put_sponge_header(std::ostream& out, int width, int height, int length) {
    put_tag(out, 10, "Schematic");
    put_tag(out, 3, "Version");
    put_i32(out, 2);
    for (const auto& [name, extent] : {std::pair{"Width", width}, {"Height", height}, {"Length", length}}) {
        put_tag(out, 2, name);
        put_u16(out, static_cast<std::uint16_t>(extent));
    }
}

// The Palette compound: each text at its index.
inline void put_palette(std::ostream& out, const std::vector<std::string>& texts) {
    put_tag(out, 10, "Palette");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        put_tag(out, 3, texts[i]);
        put_i32(out, static_cast<std::int32_t>(i));
    }
    out.put(0);
}

// Writes the generated Schem V2 file of the given extent to `path`, over
// the given palette (air first).
inline void write_generated_schem(const std::filesystem::path& path, int width, int height, int length,
                                  const std::vector<std::string>& texts = palette_texts()) {
    std::uint64_t data_size = 0;
    visit_block_data(texts.size(), width, height, length,
                     [&data_size](const std::vector<char>& piece) { data_size += piece.size(); });
    std::ofstream raw(path, std::ios::binary);
    zlib::ozlibstream out(raw, 1, true, 1 << 20);
    put_sponge_header(out, width, height, length);
    put_palette(out, texts);
    put_tag(out, 7, "BlockData");
    put_i32(out, static_cast<std::int32_t>(data_size));
    visit_block_data(texts.size(), width, height, length, [&out](const std::vector<char>& piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out.put(0);
    out.close();
}

// A generated file removed when the program ends; the path's own destructor
// does it, so no other static can outlive it and miss the removal.
struct GeneratedFile {
    std::filesystem::path path;
    ~GeneratedFile() { korvel::platform::remove_quietly(path); }
};

inline const std::filesystem::path& generated_file() {
    static const GeneratedFile file{[] {
        const auto path = korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_schem_");
        const std::filesystem::path schem(path.string() + ".schem");
        write_generated_schem(schem, kWidth, kHeight, kLength);
        return schem;
    }()};
    return file.path;
}

}  // namespace korvel::bench
