/*
 * Reads or steps over the block-entity payloads of BDX commands, taking the bytes in order from
 * one shared BrotliStreamBuffer. The order of the calls is the record layout, and a skip function
 * must consume as many bytes as the matching read, or whatever follows is parsed from the wrong
 * place. Command blocks are read into a struct and turned into NBT in a separate step, while
 * chests go straight to a compound. Raw NBT is either parsed by the NBT library behind a
 * size-capped stream window or walked tag by tag without building anything.
 */
#include "formats/bdx/bdx_block_entity_payloads.hpp"

#include <algorithm>
#include <array>
#include <istream>
#include <stdexcept>
#include <streambuf>

#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// Bounds the recursion of skip_bdx_nbt_value, so that deep nesting cannot exhaust the stack. Depth
// 128 is still accepted; 129 throws.
constexpr int kMaxSkippedDepth = 128;
constexpr std::uint8_t kCompoundType = 10;
constexpr std::size_t kNbtHeaderBytes = 3;  // type byte and name length

// A window onto the decoded stream that ends once a compound has taken as
// many bytes as a kept block entity may hold, plus its root name. The first
// window holds only the header, so the name length is known before the
// payload is exposed.
class BoundedNbtInput final : public std::streambuf {
public:
    explicit BoundedNbtInput(BrotliStreamBuffer& source) : buffer(source) {}
    BoundedNbtInput(const BoundedNbtInput&) = delete;
    BoundedNbtInput& operator=(const BoundedNbtInput&) = delete;
    // Consumes what was read from the last window. Without this the source would still stand at
    // the start of that window and the next read would see NBT bytes again.
    ~BoundedNbtInput() override { release(); }

    // Tells the size limit from a real end of data, since the istream sees both as end of file. It
    // turns true only when a byte is asked for beyond the limit.
    bool limit_reached() const { return reached; }

protected:
    int_type underflow() override {
        // Must come before the limit check: releasing the window that completes the header raises
        // the limit from 3, and only then may the payload be exposed.
        release();
        if (taken == limit) {
            reached = true;
            return traits_type::eof();
        }
        std::span<const std::uint8_t> window;
        try {
            window = buffer.peek();
        } catch (const std::exception&) {
            return traits_type::eof();  // the stored error is raised by the caller
        }
        if (window.empty()) return traits_type::eof();
        // Cuts the window to what is left of the limit, so the reader cannot run past it inside a
        // large decoded block. At least one byte remains, because taken is below limit here.
        window = window.first(static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), limit - taken)));
        auto* begin = const_cast<char*>(reinterpret_cast<const char*>(window.data()));
        setg(begin, begin, begin + window.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    // Hands the bytes read so far back to the source as consumed.
    void release() {
        // Without a window both pointers are null and this is 0, so releasing twice does not count
        // bytes twice.
        const auto used = static_cast<std::size_t>(gptr() - eback());
        // The header may arrive in pieces: if the first window held 1 byte, taken is 1 and the
        // next two bytes go to header[1] and header[2].
        for (std::size_t i = 0; i < used && taken + i < kNbtHeaderBytes; ++i) header[taken + i] = eback()[i];
        // True for one release only, the one in which taken passes from below 3 to 3.
        const bool header_done = taken < kNbtHeaderBytes && taken + used >= kNbtHeaderBytes;
        taken += used;
        buffer.consume(used);
        setg(nullptr, nullptr, nullptr);
        if (header_done) {
            // Little-endian, with each char made unsigned first so that a byte above 127 is not
            // sign-extended: 2C 01 gives 44 + 256 = 300.
            const std::size_t name_length =
                static_cast<std::uint8_t>(header[1]) | (std::size_t{static_cast<std::uint8_t>(header[2])} << 8);
            // The limit counts from the type byte, header included. A name of 5 bytes gives
            // 4194309, which leaves 4194301 for the payload after the header and the name.
            limit = name_length + kBdxBlockEntityByteLimit;
        }
    }

    BrotliStreamBuffer& buffer;
    std::array<char, kNbtHeaderBytes> header{};
    std::uint64_t taken = 0;
    std::uint64_t limit = kNbtHeaderBytes;
    bool reached = false;
};

bool flag(BrotliStreamBuffer& buffer, std::string_view label) { return buffer.read_u8(label) != 0; }

// The product is taken in 64 bits: the largest 32-bit count times 8 bytes is 34359738360, which
// would wrap in 32.
void skip_nbt_elements(BrotliStreamBuffer& buffer, std::uint64_t count, std::uint64_t element_bytes,
                       std::string_view label) {
    buffer.skip_bytes(count * element_bytes, label);
}

// The payload size of the numeric tags. 0 means that the type has no fixed size or is unknown, and
// callers use it as "not fixed".
std::uint64_t fixed_nbt_size(std::uint8_t type) {
    switch (type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        case 5: return 4;
        case 6: return 8;
        default: return 0;
    }
}

struct ChestItem {
    std::string name;
    std::uint8_t count = 0;
    std::uint16_t damage = 0;
    std::uint8_t slot = 0;
};

ChestItem read_chest_item(BrotliStreamBuffer& buffer) {
    ChestItem item;
    item.name = buffer.read_string("chest item name");
    item.count = buffer.read_u8("chest item count");
    item.damage = buffer.read_u16_be("chest item damage");
    item.slot = buffer.read_u8("chest item slot");
    return item;
}

// Indexed by tag type, and only after fixed_nbt_size gave a nonzero size, which limits the index
// to 1 to 6.
constexpr std::string_view kFixedLabels[] = {"", "NBT byte", "NBT short", "NBT int", "NBT long", "NBT float",
                                             "NBT double"};

}  // namespace

CommandBlockData read_command_block_data(BrotliStreamBuffer& buffer) {
    CommandBlockData data;
    data.mode = buffer.read_u32_be("command block mode");
    data.command = buffer.read_string("command block command");
    data.custom_name = buffer.read_string("command block custom name");
    data.last_output = buffer.read_string("command block last output");
    // The four bytes are reinterpreted as signed, so FF FF FF FF becomes -1.
    data.tick_delay = static_cast<std::int32_t>(buffer.read_u32_be("command block tick delay"));
    data.execute_on_first_tick = flag(buffer, "command block execute flag");
    data.track_output = flag(buffer, "command block track flag");
    data.conditional = flag(buffer, "command block conditional flag");
    data.needs_redstone = flag(buffer, "command block redstone flag");
    return data;
}

void skip_command_block_data(BrotliStreamBuffer& buffer) {
    buffer.skip_bytes(4, "command block mode");
    buffer.skip_string("command block command");
    buffer.skip_string("command block custom name");
    buffer.skip_string("command block last output");
    // The tick delay (4 bytes) and the four one-byte flags, taken in one step.
    buffer.skip_bytes(8, "command block data");
}

// Leaves out data.mode, which has no tag here; a caller that needs the kind of command block must
// take it from the struct.
nbt::tag_compound build_bdx_command_block_nbt(const CommandBlockData& data) {
    nbt::tag_compound compound;
    compound.put("Command", data.command);
    compound.put("CustomName", data.custom_name);
    compound.put("LastOutput", data.last_output);
    compound.put("TickDelay", data.tick_delay);
    compound.put("ExecuteOnFirstTick", byte_flag(data.execute_on_first_tick));
    compound.put("TrackOutput", byte_flag(data.track_output));
    compound.put("conditionalMode", byte_flag(data.conditional));
    // Stored inverted: a block that needs redstone gets auto = 0.
    compound.put("auto", byte_flag(!data.needs_redstone));
    compound.put("id", "CommandBlock");
    return compound;
}

nbt::tag_compound read_chest_data(BrotliStreamBuffer& buffer) {
    const std::uint8_t slots = buffer.read_u8("chest slot count");
    nbt::tag_list items(nbt::tag_type::Compound);
    items.reserve(slots);
    // An 8-bit counter is enough: with 255 slots it ends at 255 without wrapping.
    for (std::uint8_t i = 0; i < slots; ++i) {
        ChestItem read = read_chest_item(buffer);
        nbt::tag_compound item;
        item.put("Name", std::move(read.name));
        // NBT has only signed numbers, so the bits are kept and the value may turn negative: a
        // count of 200 is stored as -56, a damage of 40000 as -25536.
        item.put("Count", static_cast<std::int8_t>(read.count));
        item.put("Damage", static_cast<std::int16_t>(read.damage));
        item.put("Slot", static_cast<std::int8_t>(read.slot));
        items.push_back(std::move(item));
    }
    nbt::tag_compound compound;
    compound.put("Items", std::move(items));
    return compound;
}

void check_chest_data(BrotliStreamBuffer& buffer) {
    const std::uint8_t slots = buffer.read_u8("chest slot count");
    for (std::uint8_t i = 0; i < slots; ++i) (void)read_chest_item(buffer);
}

void skip_chest_data(BrotliStreamBuffer& buffer) {
    const std::uint8_t slots = buffer.read_u8("chest slot count");
    for (std::uint8_t i = 0; i < slots; ++i) {
        buffer.skip_string("chest item name");
        // Count (1 byte), damage (2) and slot (1), matching read_chest_item.
        buffer.skip_bytes(4, "chest item data");
    }
}

nbt::tag_compound read_bdx_nbt_compound(BrotliStreamBuffer& buffer, std::uint64_t max_tree_bytes) {
    // Declared before the istream that points to it, so it outlives the stream. Its destructor
    // settles the consumed bytes on return and on a throw alike.
    BoundedNbtInput bounded(buffer);
    std::istream stream(&bounded);
    try {
        auto [root_name, compound] = nbt::io::stream_reader(stream, endian::little, max_tree_bytes).read_compound();
        // A decode error reaches the parser only as an end of file, so the source is asked even
        // when parsing succeeded.
        buffer.throw_if_failed();
        return std::move(*compound);
    } catch (const std::exception&) {
        // The order picks the most telling error: a failure of the source first, then the size
        // limit, and the parser's own message only when neither explains it.
        buffer.throw_if_failed();
        if (bounded.limit_reached()) throw std::runtime_error("BDX 方块实体 NBT 超过大小限制");
        throw;
    }
}

void skip_bdx_nbt_root(BrotliStreamBuffer& buffer) {
    if (buffer.read_u8("NBT root type") != kCompoundType) throw std::runtime_error("BDX NBT root is not compound");
    buffer.skip_bytes(buffer.read_u16_le("NBT root name length"), "NBT root name");
    skip_bdx_nbt_value(buffer, kCompoundType, 0);
}

void skip_bdx_nbt_value(BrotliStreamBuffer& buffer, std::uint8_t type, int depth) {
    if (depth > kMaxSkippedDepth) throw std::runtime_error("BDX NBT nesting too deep");
    if (const std::uint64_t size = fixed_nbt_size(type)) {
        buffer.skip_bytes(size, kFixedLabels[type]);
        return;
    }
    switch (type) {
        case 7: skip_nbt_elements(buffer, buffer.read_u32_le("NBT byte array length"), 1, "NBT byte array"); return;
        case 8: buffer.skip_bytes(buffer.read_u16_le("NBT string length"), "NBT string"); return;
        case 9: {
            const std::uint8_t element = buffer.read_u8("NBT list type");
            const std::uint32_t count = buffer.read_u32_le("NBT list length");
            const std::uint64_t element_bytes = fixed_nbt_size(element);
            // A list of fixed-size elements goes in one skip: 1000 ints are 4000 bytes. At depth
            // 128 the shortcut is refused, so the loop below calls with 129 and throws as it does
            // for other element types.
            if (count > 0 && element_bytes > 0 && depth + 1 <= kMaxSkippedDepth) {
                skip_nbt_elements(buffer, count, element_bytes, kFixedLabels[element]);
                return;
            }
            // An empty list makes no call, so its element type is not checked; with a count of 1
            // or more an unknown type throws.
            for (std::uint32_t i = 0; i < count; ++i) skip_bdx_nbt_value(buffer, element, depth + 1);
            return;
        }
        case 10:
            for (;;) {
                const std::uint8_t member = buffer.read_u8("NBT compound type");
                // The end tag has neither key nor value, so it must be caught before the key
                // length is read.
                if (member == 0) return;
                buffer.skip_bytes(buffer.read_u16_le("NBT compound key length"), "NBT compound key");
                skip_bdx_nbt_value(buffer, member, depth + 1);
            }
        case 11: skip_nbt_elements(buffer, buffer.read_u32_le("NBT int array length"), 4, "NBT int array"); return;
        case 12: skip_nbt_elements(buffer, buffer.read_u32_le("NBT long array length"), 8, "NBT long array"); return;
        default: throw std::runtime_error("BDX NBT type invalid: " + std::to_string(type));
    }
}

}  // namespace korvel
