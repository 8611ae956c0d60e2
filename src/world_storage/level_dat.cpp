#include "world_storage/level_dat.hpp"

#include <fstream>
#include <system_error>

#include "nbt/endian_str.hpp"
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

enum class ReadState { missing, unreadable, read };

// Reads the header and then only the payload the header announces, so a
// huge file costs no more than its stated payload. A file that exists but
// cannot be read is told apart from a missing one.
ReadState readLevelDatFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    if (error) return ReadState::unreadable;
    if (!exists) return ReadState::missing;
    const std::uintmax_t fileSize = std::filesystem::file_size(file, error);
    std::ifstream stream(file, std::ios::binary);
    if (error || !stream) return ReadState::unreadable;

    bytes.resize(kLevelDatHeaderBytes);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    if (stream.bad()) return ReadState::unreadable;
    if (bytes.size() < kLevelDatHeaderBytes) return ReadState::read;

    const std::uint64_t length = u32At(bytes, 4);
    if (fileSize < kLevelDatHeaderBytes || fileSize - kLevelDatHeaderBytes < length) return ReadState::read;
    bytes.resize(kLevelDatHeaderBytes + static_cast<std::size_t>(length));
    stream.read(reinterpret_cast<char*>(bytes.data() + kLevelDatHeaderBytes), static_cast<std::streamsize>(length));
    bytes.resize(kLevelDatHeaderBytes + static_cast<std::size_t>(stream.gcount()));
    return stream.bad() ? ReadState::unreadable : ReadState::read;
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

std::optional<std::vector<std::uint8_t>> levelDatPayloadOf(std::span<const std::uint8_t> file) {
    if (file.size() < kLevelDatHeaderBytes) return std::nullopt;
    const std::uint64_t length = u32At(file, 4);
    if (file.size() - kLevelDatHeaderBytes < length) return std::nullopt;
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(kLevelDatHeaderBytes);
    return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length));
}

void NativeBedrockWorld::loadLevelDat() {
    std::vector<std::uint8_t> file;
    switch (readLevelDatFile(path / "level.dat", file)) {
        case ReadState::missing:
            break;
        case ReadState::unreadable:
            levelDat = defaultLevelDat();
            levelDatWritable = false;
            return;
        case ReadState::read:
            // A readable file is the world's own and stays as it is.
            if (auto payload = levelDatPayloadOf(file)) {
                levelDat = std::move(*payload);
                return;
            }
            break;
    }
    levelDat = defaultLevelDat();
    levelDatPending = true;
    // A failure here is tried again, and reported, at close.
    writeLevelDat();
}

std::string NativeBedrockWorld::writeLevelDat() {
    if (!levelDatWritable) return {};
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
