/*
 * Builds a Brotli-compressed block file slab by slab, so one x slab of commands at a time is held
 * uncompressed. The first call to generated_bdx_file runs generate_bdx, which puts the name table,
 * 512 slabs in rising x and a closing byte through one CompressedFile. Its single encoder joins
 * these pieces into one stream, so their order matters: slabs refer to names by table index.
 */
#pragma once
// A generated BDX of a 512 x 256 x 512 build: 67 million placements, every
// z row one run of place-and-step groups (a quarter of them air), written
// once per program into the system temporary folder.
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace korvel::bench {

constexpr int kWidth = 512, kHeight = 256, kLength = 512;
constexpr const char* kBlockNames[] = {
    "minecraft:air",         "minecraft:stone",      "minecraft:dirt",       "minecraft:oak_planks",
    "minecraft:cobblestone", "minecraft:sand",       "minecraft:glass",      "minecraft:bricks",
};
constexpr std::size_t kBlockKinds = std::size(kBlockNames);
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

class CompressedFile {
public:
    explicit CompressedFile(const std::filesystem::path& path)
        : out(path, std::ios::binary), encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr),
                                               &BrotliEncoderDestroyInstance) {
        out.write("BD@", 3);
        BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 3);
    }
    // Loops until the input is used up and pending output is drained. With PROCESS the encoder may
    // hold bytes back, so a put can write nothing; the last put must pass FINISH, or the stream
    // stays incomplete.
    void put(const std::vector<std::uint8_t>& bytes, BrotliEncoderOperation operation) {
        std::size_t available_in = bytes.size();
        const std::uint8_t* next_in = bytes.data();
        std::array<std::uint8_t, 1 << 16> buffer{};
        do {
            std::size_t available_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            BrotliEncoderCompressStream(encoder.get(), operation, &available_in, &next_in, &available_out, &next_out,
                                        nullptr);
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<std::streamsize>(buffer.size() - available_out));
        } while (available_in > 0 || BrotliEncoderHasMoreOutput(encoder.get()) ||
                 (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder.get())));
    }

private:
    std::ofstream out;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder;
};

inline void put_u16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
}

// One x slab: for each y a run along z, then back to z = 0 and up one y.
inline std::vector<std::uint8_t> slab(int x) {
    std::vector<std::uint8_t> bytes;
    // Six bytes per block, four to end a row and four to end the slab: 256 * (512 * 6 + 4) + 4 =
    // 787,460, which leaves 4 bytes spare.
    bytes.reserve(kHeight * (kLength * 6 + 4) + 8);
    for (int y = 0; y < kHeight; ++y) {
        for (int z = 0; z < kLength; ++z) {
            bytes.push_back(5);
            // z / 8 keeps one name for eight blocks: x = 1, y = 2, z = 17 gives (7 + 6 + 2) % 8 =
            // 7, the bricks.
            put_u16(bytes, static_cast<std::uint16_t>((x * 7 + y * 3 + z / 8) % kBlockKinds));
            put_u16(bytes, kBlockKinds);  // the "[]" constant
            bytes.push_back(18);
        }
        bytes.push_back(24);
        // Undoes the 512 steps of the row; -512 wraps to 65024 in 16 bits and is written as FE 00.
        put_u16(bytes, static_cast<std::uint16_t>(-kLength));
        bytes.push_back(16);
    }
    bytes.push_back(22);
    put_u16(bytes, static_cast<std::uint16_t>(-kHeight));
    bytes.push_back(14);
    return bytes;
}

inline std::filesystem::path generate_bdx() {
    const auto path =
        korvel::platform::system_temp_directory() / (korvel::platform::unique_name("korvel_bench_bdx_") + ".bdx");
    CompressedFile file(path);
    std::vector<std::uint8_t> header{'B', 'D', 'X', 0, 0};
    for (const char* name : kBlockNames) {
        header.push_back(1);
        // The + 1 also copies the literal's terminating zero, which ends the name.
        header.insert(header.end(), name, name + std::char_traits<char>::length(name) + 1);
    }
    // Follows the eight names at 0 to 7, so its index is 8, the kBlockKinds value that slab
    // writes.
    header.insert(header.end(), {1, '[', ']', 0});
    file.put(header, BROTLI_OPERATION_PROCESS);
    for (int x = 0; x < kWidth; ++x) file.put(slab(x), BROTLI_OPERATION_PROCESS);
    file.put({88}, BROTLI_OPERATION_FINISH);
    return path;
}

inline const std::filesystem::path& generated_bdx_file() {
    static const std::filesystem::path file = generate_bdx();
    return file;
}

}  // namespace korvel::bench
