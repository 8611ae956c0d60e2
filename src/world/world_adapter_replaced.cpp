// What keeps a failed placement from changing an existing world folder: the
// database keeps what it held when the world opened, the keys the placement
// writes are listed, and a discard writes back what those keys held. Where
// that or the close fails, the message says what the closed world holds. A
// new world has nothing to keep, and an archive is replaced only by a
// complete one, so neither keeps records.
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
    // What the world then holds is told once it is closed (with_held_records).
    return make_error("恢复被覆盖的世界记录失败: " + restored.error);
}

// Said only as the closed world's files were read back: a record is never
// claimed for what the world does not hold.
std::string BedrockWorldAdapter::with_held_records(std::string message,
                                                   const std::optional<Delvane::HeldRecords>& held) {
    if (!held) return message;
    const std::string written = std::to_string(held->written);
    std::string said;
    if (!held->error.empty()) {
        said = "无法确认世界保存了本次放置的哪些记录: " + held->error;
    } else if (held->placed == held->written) {
        said = "世界保存了本次放置写入的全部 " + written + " 条记录";
    } else if (held->former == held->written) {
        said = "世界中没有本次放置写入的记录，" + written + " 条记录都是放置前的内容";
    } else {
        said = "本次放置写入的 " + written + " 条记录中，世界保存了 " + std::to_string(held->placed) +
               " 条本次放置的内容、" + std::to_string(held->former) + " 条放置前的内容";
        const std::uint64_t neither = held->written - held->placed - held->former;
        if (neither != 0) said += "、" + std::to_string(neither) + " 条两者都不是的内容";
    }
    return message.empty() ? said : message + "; " + said;
}

}  // namespace korvel
