#include "world_storage/level_dat.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "nbt/endian_str.hpp"
#include "platform/paths.hpp"
#include "world_storage/le_nbt.hpp"
#include "world_storage/native_bedrock_world.hpp"

namespace Delvane::detail {

namespace {

NbtValue textValue(std::string_view text) {
    NbtValue value;
    value.type = kNbtString;
    value.text = std::string(text);
    return value;
}

NbtValue intValue(std::int64_t number) {
    NbtValue value;
    value.type = kNbtInt;
    value.number = number;
    return value;
}

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return endian::load<std::uint32_t>(bytes.data() + offset, endian::little);
}

// A level.dat far past any the game writes is refused before it is read.
constexpr std::uint64_t kLevelDatMaxPayloadBytes = 64ull * 1024 * 1024;

std::string quotedPath(const std::filesystem::path& path) { return korvel::platform::utf8_path_text(path); }

// The file's payload, or none when there is no file. Reads the header and
// then only the payload the header announces; trailing bytes are dropped.
// Fails, naming the file, for one that is no regular file (a FIFO would wait
// for a writer), cannot be read, or whose header disagrees with its size.
Outcome<std::optional<Bytes>> readLevelDatPayload(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<Bytes>();
    if (error) return "level.dat cannot be read: " + quotedPath(file) + ": " + error.message();
    if (!std::filesystem::is_regular_file(status)) return "level.dat is not a regular file: " + quotedPath(file);
    const std::uintmax_t fileSize = std::filesystem::file_size(file, error);
    std::ifstream stream(file, std::ios::binary);
    if (error || !stream) return "level.dat cannot be read: " + quotedPath(file);
    if (fileSize < kLevelDatHeaderBytes) {
        return "level.dat is damaged: " + std::to_string(fileSize) + " bytes hold no header: " + quotedPath(file);
    }

    Bytes header(kLevelDatHeaderBytes);
    stream.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const std::uint64_t length = u32At(header, 4);
    if (fileSize - kLevelDatHeaderBytes < length) {
        return "level.dat is damaged: its header states " + std::to_string(length) + " payload bytes, the file holds " +
               std::to_string(fileSize - kLevelDatHeaderBytes) + ": " + quotedPath(file);
    }
    if (length > kLevelDatMaxPayloadBytes) {
        return "level.dat is too large: " + std::to_string(length) + " payload bytes: " + quotedPath(file);
    }
    Bytes payload(static_cast<std::size_t>(length));
    stream.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(stream.gcount()) != length) return "level.dat cannot be read: " + quotedPath(file);
    return std::optional<Bytes>(std::move(payload));
}

// The world's name is the user's: only a world without one gets ours.
void writeMissingLevelName(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder / "levelname.txt", error) || error) return;
    std::ofstream stream(folder / "levelname.txt", std::ios::binary | std::ios::trunc);
    if (stream) stream.write(kLevelNameText.data(), static_cast<std::streamsize>(kLevelNameText.size()));
}

}  // namespace

std::vector<std::uint8_t> defaultLevelDat() {
    // Member order is part of the format of a new world, so it is written
    // member by member rather than from a name-ordered map.
    std::vector<std::uint8_t> body;
    writeNbtTag(body, kNbtString, "baseGameVersion", textValue("*"));
    writeNbtTag(body, kNbtString, "LevelName", textValue("World"));
    writeNbtTag(body, kNbtString, "InventoryVersion", textValue("1.21.90"));
    writeNbtTag(body, kNbtInt, "GameType", intValue(1));
    writeNbtTag(body, kNbtInt, "Generator", intValue(2));
    writeNbtTag(body, kNbtInt, "StorageVersion", intValue(9));
    writeNbtTag(body, kNbtInt, "WorldVersion", intValue(1));
    body.push_back(kNbtEnd);
    return wrapRootCompound(body);
}

std::string NativeBedrockWorld::loadLevelDat(bool newWorld) {
    const std::filesystem::path file = path / "level.dat";
    Outcome<std::optional<Bytes>> read = readLevelDatPayload(file);
    if (!read.ok) return read.error;
    if (read.value) {
        // The world's own file stays as it is.
        levelDat = std::move(*read.value);
        return {};
    }
    // Only a world being created gets the default: an existing one without
    // its level.dat is damaged, and not made another world's.
    if (!newWorld) return "level.dat is missing: " + quotedPath(file);
    levelDat = defaultLevelDat();
    levelDatPending = true;
    return {};
}

std::string NativeBedrockWorld::writeLevelDat() {
    std::error_code error;
    // A world whose level.dat went missing while open gets it back.
    const bool missing = !std::filesystem::exists(path / "level.dat", error) && !error;
    if (!levelDatPending && !missing) return {};
    std::filesystem::create_directories(path, error);

    std::ofstream stream(path / "level.dat", std::ios::binary | std::ios::trunc);
    if (!stream) return "failed to open level.dat";
    std::vector<std::uint8_t> header;
    writeU32LE(header, kLevelDatHeader);
    writeU32LE(header, static_cast<std::uint32_t>(levelDat.size()));
    stream.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    stream.write(reinterpret_cast<const char*>(levelDat.data()), static_cast<std::streamsize>(levelDat.size()));
    // Judged only after the close has flushed it, so a failed write is never success.
    stream.close();
    if (stream.fail()) return "failed to write level.dat";
    levelDatPending = false;
    writeMissingLevelName(path);
    return {};
}

}  // namespace Delvane::detail
