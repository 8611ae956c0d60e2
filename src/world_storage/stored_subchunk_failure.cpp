/*
 * Builds the text from left to right: the position, then the version if there is a byte to read it
 * from, then the reason. The reason is the decoder's own text unless the version predates
 * palettes.
 */
#include "world_storage/stored_subchunk_failure.hpp"

namespace Delvane {
namespace {

// Version 1 is the first palette format; 0 and 2 to 7 came before it.
constexpr std::uint8_t kFirstPaletteVersion = 1;
constexpr std::uint8_t kFirstMultiStorageVersion = 8;

// Versions from 8 up give false, so an unknown version such as 200 keeps the decoder's text.
bool isPrePaletteVersion(std::uint8_t version) {
    return version != kFirstPaletteVersion && version < kFirstMultiStorageVersion;
}

}  // namespace

std::string undecodableSubChunkText(const korvel::SubChunkPos& position, std::span<const std::uint8_t> payload,
                                    std::string_view failure) {
    std::string text = "解码 subchunk 失败: chunk=(" + std::to_string(position.x) + "," + std::to_string(position.z) +
                       "),subY=" + std::to_string(position.y);
    // Without a first byte there is no version to name or judge.
    if (payload.empty()) return text + ": " + std::string(failure);
    const std::uint8_t version = payload[0];
    text += ",version=" + std::to_string(static_cast<unsigned>(version)) + ": ";
    if (isPrePaletteVersion(version)) {
        return text + "该区块以旧格式存储（早于 palette 格式），无法读取；在游戏中加载该区块，游戏会以当前格式重写它";
    }
    return text + std::string(failure);
}

}  // namespace Delvane
