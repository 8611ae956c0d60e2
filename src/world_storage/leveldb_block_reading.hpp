#pragma once
// What whole block reads and keys-only block reads share. Part of the
// block-format object.
#include <cstddef>
#include <cstdint>

#include "world_storage/leveldb_block_format.hpp"

namespace Delvane::blockformat {

inline constexpr const char* kCorruptDeflate = "corrupted zlib compressed block contents";

leveldb::Status corruption(const char* message);

// The refusal of a block whose compression id is neither stored nor raw DEFLATE.
leveldb::Status unreadableBlock(unsigned char id);

// Whether the CRC-32C of a block's stored bytes and id matches its trailer's.
bool checksumMatches(uint32_t crc, const char* trailerChecksum);

// The refusal of a damaged block, naming its table file when it has a name.
leveldb::Status refusedBlock(leveldb::RandomAccessFile* file, const char* damage);

// Frees a block read and refuses it as damaged.
leveldb::Status refusedContents(leveldb::RandomAccessFile* file, leveldb::BlockContents* result, const char* damage);

// Hands the block on, or frees it and refuses it when its entries are damaged.
leveldb::Status checkedBlock(leveldb::RandomAccessFile* file, leveldb::BlockContents* result);

// Inflates a raw DEFLATE block whose stored bytes lie in memory, walking its
// entries as they arrive, then checks it whole. Where the entries end is
// known only at the block's end, so the walk checks each key and what the
// keys hold together; past its first damage the block is only measured, and
// refused once its end shows the damage lay in its entries. A damaged block
// is refused holding little more than its entries up to the damage.
leveldb::Status inflateCheckedBlock(leveldb::RandomAccessFile* file, const char* stored, size_t size,
                                    size_t windowBytes, leveldb::BlockContents* result);

// A keys-only block made from a block read whole into memory, too large to
// be kept whole; `deflated` says the stored bytes are raw DEFLATE.
leveldb::Status keysOfStoredBytes(leveldb::RandomAccessFile* file, const char* stored, size_t size, bool deflated,
                                  size_t windowBytes, leveldb::BlockContents* result);

// A keys-only block made from a block too large to read at once: its stored
// bytes are read, checked and inflated in pieces.
leveldb::Status keysOfBlockInPieces(leveldb::RandomAccessFile* file, const leveldb::ReadOptions& options,
                                    uint64_t offset, size_t size, size_t windowBytes, leveldb::BlockContents* result);

}  // namespace Delvane::blockformat
