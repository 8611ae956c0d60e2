#pragma once
// Decoded BDX command streams written byte by byte from the command table,
// packed into containers by the brotli tool, and a small registry that knows
// the blocks the tests place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/world_target.hpp"

namespace korvel::bdx_test {

// Big-endian operands, NUL-terminated strings.
class BdxStream {
public:
    // "BDX", the author, its NUL and a version byte.
    static BdxStream with_header(const std::string& author = "");

    BdxStream& u8(std::uint8_t v);
    BdxStream& u16(std::uint16_t v);
    BdxStream& u32(std::uint32_t v);
    BdxStream& text(const std::string& v);
    BdxStream& raw(const std::string& bytes);
    BdxStream& constant(const std::string& v) { return u8(1).text(v); }
    BdxStream& place(std::uint16_t name_id, std::uint16_t states_id) { return u8(5).u16(name_id).u16(states_id); }
    BdxStream& end() { return u8(88); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// "BD@" and the stream compressed by the brotli tool.
void write_bdx(const std::filesystem::path& file, const std::string& decoded);

// The reference interpreter, and the python3 to run it with.
std::filesystem::path reference_script();
std::string python_command();

// A world source for the export calls that every reader here refuses.
class NoWorld final : public WorldSource {
public:
    Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("unused"); }
    Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
        return make_failure<std::vector<BlockEntity>>("unused");
    }
};

// Air 0, stone 5, dirt 6, chest 10, barrel 11, command blocks 20 to 22,
// wool 30 (data 0) and 31 (data 1) with a "color" state; runtime pool 117
// holds 5, 6, 10, 0, 11. States carry the given version.
std::unique_ptr<RuntimeRegistry> make_bdx_registry(std::int32_t version = 0);
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kChest = 10, kBarrel = 11, kCommandBlock = 20,
                               kRepeatingCommandBlock = 21, kChainCommandBlock = 22, kWhiteWool = 30,
                               kOrangeWool = 31;

// A stream with the header of an author-less file, ready for commands.
inline BdxStream stream() { return BdxStream::with_header(); }

}  // namespace korvel::bdx_test
