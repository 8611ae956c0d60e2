#pragma once
// Telling what a closed database holds of the records a placement wrote:
// its files are opened again through a memory overlay (memory_overlay_env.hpp),
// as the next opener would find them, and each key's value is compared with
// the fingerprints of what the placement wrote and of what the key held before.
#include <leveldb/options.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "world_storage/replaced_records.hpp"
#include "world_storage/world.hpp"

namespace Delvane::detail {

struct KeptValues {
    ValueFingerprint written;
    // Absent when the value held before could not be read.
    std::optional<ValueFingerprint> former;
};

// Keyed by the record's key bytes.
using KeptValueMap = std::unordered_map<std::string, KeptValues>;

// `options`: those the database is opened with; their file environment is
// the one its files are read through.
HeldRecords judgeHeldRecords(const std::string& dbFolder, const KeptValueMap& kept, leveldb::Options options);

}  // namespace Delvane::detail
