/*
 * Reads one GangBan document, from a path or from bytes in memory, into the structure's sparse
 * store. Both public readers wrap their source in a GangBanInput and meet in read_input, which
 * empties the store, picks one of three parsers by layout id and turns what a parser throws into
 * an error Result. After a failed read the store is empty and the block count is zero.
 */
#include "formats/fuhong_gangban/gangban_structure.hpp"

#include <stdexcept>
#include <string>

#include "blocks/java_waterlogging.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_input_stream.hpp"
#include "formats/fuhong_gangban/gangban_read_context.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

std::string_view gangban_format_name(StructureId id) {
    switch (id) {
        case kGangBanV1Id: return "GangBanV1";
        case kGangBanV2Id: return "GangBanV2";
        case kGangBanV3Id: return "GangBanV3";
        case kGangBanV4Id: return "GangBanV4";
        case kGangBanV5Id: return "GangBanV5";
        case kGangBanV6Id: return "GangBanV6";
        case kGangBanV7Id: return "GangBanV7";
        default: return "GangBan";
    }
}

GangBanStructure::GangBanStructure(RuntimeRegistry& registry, StructureId id)
    : SparseStoreStructure(cell_blocks_of(registry)), registry_(registry), id_(id) {}

std::string_view GangBanStructure::name() const { return gangban_format_name(id_); }

Result<void> GangBanStructure::read(const std::filesystem::path& path) { return read_input(GangBanInput{path, {}}); }

Result<void> GangBanStructure::read_bytes(std::string_view document) {
    return read_input(GangBanInput{{}, document});
}

Result<void> GangBanStructure::read_input(const GangBanInput& input) {
    store_.clear();
    non_air_count_ = 0;
    // The ids are compared as a range, so V1 to V7 must stay consecutive. The last branch below
    // takes every id that is not V1 to V4, which is why others have to be turned away first.
    if (id_ < kGangBanV1Id || id_ > kGangBanV7Id) return make_error("GangBan reader received an invalid version");
    // One entry is held whole while it is read: no library writes these
    // files, so no entry needs more room than the call's budget.
    const std::uint64_t budget = effective_soft_memory_budget(soft_memory_budget_);
    store_.set_memory_budget(budget);
    GangBanReadContext context{registry_, store_, input, id_, budget, budget};
    Result<void> read = result_of_throwing("parse " + std::string(name()) + " failed: ", [&] {
        if (id_ == kGangBanV1Id || id_ == kGangBanV2Id) {
            read_gangban_objects(context);
        } else if (id_ == kGangBanV3Id || id_ == kGangBanV4Id) {
            read_gangban_chunked(context);
        } else {
            read_gangban_stream(context);
        }
    });
    if (!read.ok) {
        // A parser can throw after it has placed some blocks, and those must not stay behind. The
        // count is still zero from the start of the call.
        store_.clear();
        return read;
    }
    non_air_count_ = store_.non_air_count();
    return make_ok();
}

}  // namespace korvel
