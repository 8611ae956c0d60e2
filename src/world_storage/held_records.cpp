#include "world_storage/held_records.hpp"

#include <leveldb/db.h>

#include <memory>
#include <string_view>

#include "world_storage/memory_overlay_env.hpp"

namespace Delvane::detail {

namespace {

ValueFingerprint heldAt(leveldb::DB& db, const std::string& key, std::string& value, leveldb::Status& failure) {
    leveldb::ReadOptions options;
    options.fill_cache = false;
    const leveldb::Status read = db.Get(options, key, &value);
    if (read.ok()) return fingerprintOf(std::string_view(value));
    if (!read.IsNotFound()) failure = read;
    return {};
}

}  // namespace

HeldRecords judgeHeldRecords(const std::string& dbFolder, const KeptValueMap& kept, leveldb::Options options) {
    HeldRecords held;
    MemoryOverlayEnv overlay(options.env);
    options.env = &overlay;
    options.create_if_missing = false;
    options.error_if_exists = false;
    // The last log is read into memory and kept there rather than written
    // out as a table: half the memory, and nothing the judgement needs.
    options.reuse_logs = true;
    options.info_log = nullptr;
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, dbFolder, &opened);
    if (!status.ok()) {
        delete opened;
        held.error = status.ToString();
        return held;
    }
    const std::unique_ptr<leveldb::DB> db(opened);
    std::string value;
    leveldb::Status failure;
    for (const auto& [key, values] : kept) {
        // Where the placement wrote what was there, the world holds both.
        if (values.former == values.written) continue;
        ++held.written;
        const ValueFingerprint now = heldAt(*db, key, value, failure);
        if (!failure.ok()) {
            held.error = failure.ToString();
            return held;
        }
        if (now == values.written) {
            ++held.placed;
        } else if (values.former && now == *values.former) {
            ++held.former;
        }
    }
    return held;
}

}  // namespace Delvane::detail
