// What keeps a failed placement from changing an existing world folder: the
// database keeps what it held when the world opened, the keys the placement
// writes are listed, and a discard writes back what those keys held. A new world has nothing to keep, and an archive
// is replaced only by a complete one, so neither keeps records.
#include <string>

#include "platform/files.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

namespace {

// Without a temporary folder the keys are listed in memory, in a quarter of the budget.
constexpr std::uint64_t kMemoryShareDivisor = 4;

}  // namespace

void BedrockWorldAdapter::keep_replaced_records(const WorldOpenOptions& options) {
    if (new_world || !spool_directory.empty() || !options.writable || !is_world_open()) return;
    const std::uint64_t budget = options.soft_memory_budget != 0 ? options.soft_memory_budget : kDefaultSoftMemoryBudget;
    Delvane::Outcome<void> kept =
        options.allow_temporary_spool
            ? world->keepReplacedRecords(platform::temp_directory_or_system(options.temporary_directory),
                                         options.temporary_file_limit_bytes, "temporary_file_limit_bytes")
            : world->keepReplacedRecords({}, budget / kMemoryShareDivisor,
                                         "soft_memory_budget / 4 (allow_temporary_spool=false)");
    keeps_replaced_records = kept.ok;
}

Result<void> BedrockWorldAdapter::restore_replaced_records() {
    if (!keeps_replaced_records || !is_world_open()) return make_ok();
    keeps_replaced_records = false;
    const Delvane::RestoredRecords restored = world->restoreReplacedRecords();
    if (restored.error.empty()) return make_ok();
    return make_error("恢复被覆盖的世界记录失败: " + restored.error + " (已恢复 " + std::to_string(restored.restored) +
                      "/" + std::to_string(restored.kept) + " 条记录，其余仍是本次放置写入的内容)");
}

}  // namespace korvel
