// Arbitrary extents, offsets and block positions (of both layers, blocks
// marked as waterlogged among them) through the sparse block store:
// materialising and listing block entities must never crash, and the work
// stays bounded by the blocks stored, whatever extent is declared.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/sparse_block_store.hpp"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool has(std::size_t n) const { return size_ - pos_ >= n; }
    std::int32_t next_i32() {
        std::int32_t v = 0;
        if (has(4)) {
            std::memcpy(&v, data_ + pos_, 4);
            pos_ += 4;
        }
        return v;
    }
    std::uint8_t next_u8() { return has(1) ? data_[pos_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    Bytes in(data, size);
    SparseBlockStore store(CellBlocks{1, 2});
    const Size base{in.next_i32(), in.next_i32(), in.next_i32()};
    const BlockPos offset{in.next_i32(), in.next_i32(), in.next_i32()};
    store.base_size = store.size = base;
    store.keep_out_of_range = (in.next_u8() & 1) != 0;
    std::vector<ChunkPos> requests{ChunkPos{0, 0}};
    for (int i = 0; i < 256 && in.has(13); ++i) {
        const BlockPos pos{in.next_i32(), in.next_i32(), in.next_i32()};
        const std::uint8_t kind = in.next_u8();
        if (kind & 0x80) {
            store.set_block_entity(pos, std::vector<std::uint8_t>(kind & 3, 10));
        } else if (kind & 0x40) {
            store.set_second_layer_block(pos, kind & 3);
        } else {
            store.set_block(pos, (kind & 3) | ((kind & 0x20) != 0 ? kWaterloggedMark : 0));
        }
        if (requests.size() < 16) {
            requests.push_back(ChunkPos{static_cast<std::int32_t>(floor_div16(std::int64_t{pos.x} + offset.x)),
                                        static_cast<std::int32_t>(floor_div16(std::int64_t{pos.z} + offset.z))});
        }
    }
    (void)store.set_offset(offset);
    (void)store.materialize(requests, (size & 1) != 0);
    (void)store.chunk_block_entities(requests);
    return 0;
}
