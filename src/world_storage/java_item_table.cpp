/*
 * Maps Java item ids to Bedrock kinds, and lets the current resolver cache's conversion object
 * hand the table out under a mutex.
 */
#include "world_storage/java_item_table.hpp"

#include <utility>

#include "world_storage/block_resolver.hpp"

namespace korvel {

void JavaItemTable::add(std::string java_id, BedrockItemKind kind) { kinds_.insert_or_assign(std::move(java_id), std::move(kind)); }

const BedrockItemKind* JavaItemTable::find(std::string_view java_id) const {
    const auto found = kinds_.find(java_id);
    return found == kinds_.end() ? nullptr : &found->second;
}

JavaItemConversion& JavaItemConversion::current() { return Delvane::BlockResolverCache::current().item_conversion(); }

void JavaItemConversion::install(std::shared_ptr<const JavaItemTable> table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

// The caller gets shared ownership, so its table outlives a later install.
std::shared_ptr<const JavaItemTable> JavaItemConversion::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

}  // namespace korvel
