/*
 * Opens a catalogue file as a structure object in three steps: choose the id, build the matching
 * reader with its options, read the path. open_structure gets the id from detection and hands over
 * to open_structure_as, which callers who already know the id can use directly. Schem ids go
 * through read_schem_layouts, which may build and read twice; other ids get one attempt. Options
 * have to be set between construction and read, which is why build_reader returns an unread
 * object. Failures travel back as Result errors, and the handle has a single owner throughout.
 */
#include "api/reader_factory.hpp"

#include <array>
#include <utility>

#include "api/format_catalogue.hpp"
#include "api/format_detection.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "formats/community/covstructure_reader.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "formats/community/qingxu_structure.hpp"
#include "formats/community/runaway_structure.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "formats/nbt_structures/bcf_structure.hpp"
#include "formats/nbt_structures/construction_reader.hpp"
#include "formats/nbt_structures/litematic_structure.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "world/mcworld_structure.hpp"

namespace korvel {
namespace {


// Ids for which open_structure_as makes a second attempt with the sibling layout.
bool is_schem_layout(StructureId id) { return id == kSchemV1Id || id == kSchemV2Id; }

// An attempt that failed only because the file has the other layout tells
// nothing of the file's own fault.
bool names_other_layout(const std::string& error) { return error == kSchemV1MeetsBlocksLayout; }

// The reader class of each id, constructed with the context's registry and
// the open options its format applies. A format family registers its row here
// when its reader lands; an id without a row has no reader.
StructureHandle build_reader(StructureId id, RuntimeRegistry& registry, const OpenOptions& options) {
    // The case labels mix class constants and catalogue ids; two rows with the same value would
    // not compile, so an id has one reader class at most.
    switch (id) {
        case SchematicStructure::structure_id: {
            auto schematic = std::make_unique<SchematicStructure>(registry);
            schematic->set_soft_memory_budget(options.limits.soft_memory_budget);
            return schematic;
        }
        case kSchemV1Id:
        case kSchemV2Id: {
            // One class reads both layouts, so the id passed here tells it which one to expect.
            auto schem = std::make_unique<SchemStructure>(registry, id);
            schem->set_soft_memory_budget(options.limits.soft_memory_budget);
            // Only a placement opens for the world stream; it reads the file once.
            schem->set_open_mode(options.lazy, options.world_stream, options.world_stream);
            return schem;
        }
        case LitematicStructure::structure_id: {
            auto litematic = std::make_unique<LitematicStructure>(registry);
            litematic->set_soft_memory_budget(options.limits.soft_memory_budget);
            return litematic;
        }
        case McStructure::structure_id: {
            auto mcstructure = std::make_unique<McStructure>(registry);
            mcstructure->set_soft_memory_budget(options.limits.soft_memory_budget);
            return mcstructure;
        }
        case kMcWorldId: {
            auto world = std::make_unique<McWorldStructure>(registry);
            world->set_spool_options(options.limits.allow_temporary_spool, options.limits.temporary_directory,
                                     options.limits.temporary_file_limit_bytes);
            // The budget passes through effective_soft_memory_budget here and for Bdx, Kbdx and
            // IbImport; the other rows that set a budget hand over the option as given. Check
            // which form a reader takes before copying a row.
            world->set_soft_memory_budget(effective_soft_memory_budget(options.limits.soft_memory_budget));
            return world;
        }
        case BdxStructure::structure_id: {
            auto bdx = std::make_unique<BdxStructure>(registry);
            // A lazy open asks this reader for bounds only. Schem is the only other row that
            // receives options.lazy; for the rest the flag is not passed on from here.
            bdx->set_bounds_only(options.lazy);
            bdx->set_soft_memory_budget(effective_soft_memory_budget(options.limits.soft_memory_budget));
            bdx->reset_placement_spool();
            bdx->set_spool_options(options.limits.allow_temporary_spool, options.limits.temporary_directory,
                                   options.limits.temporary_file_limit_bytes);
            return bdx;
        }
        case ConstructionReader::structure_id: {
            auto construction = std::make_unique<ConstructionReader>(registry);
            construction->set_soft_memory_budget(options.limits.soft_memory_budget);
            return construction;
        }
        case AxiomBpReader::structure_id: {
            auto axiombp = std::make_unique<AxiomBpReader>(registry);
            axiombp->set_soft_memory_budget(options.limits.soft_memory_budget);
            return axiombp;
        }
        case KbdxStructure::structure_id: {
            auto kbdx = std::make_unique<KbdxStructure>(registry);
            kbdx->set_soft_memory_budget(effective_soft_memory_budget(options.limits.soft_memory_budget));
            return kbdx;
        }
        // No open options reach this reader, so a memory budget set by the caller is not applied
        // to it here; the same holds for Msgpack, Bcf and RunAway.
        case McFunctionStructure::structure_id: return std::make_unique<McFunctionStructure>(registry);
        case IbImportStructure::structure_id: {
            auto ibimport = std::make_unique<IbImportStructure>(registry);
            ibimport->set_soft_memory_budget(effective_soft_memory_budget(options.limits.soft_memory_budget));
            return ibimport;
        }
        case TibiReader::structure_id: {
            auto tibi = std::make_unique<TibiReader>(registry);
            // Budget and spool settings go in together through one call, with the budget
            // unadjusted, unlike the world and Bdx rows.
            tibi->set_options(options.limits.soft_memory_budget, options.limits.allow_temporary_spool,
                              options.limits.temporary_directory, options.limits.temporary_file_limit_bytes);
            return tibi;
        }
        case kBdsId:
        // Two ids share this class, and the constructor's id keeps them apart.
        case kNexusNpId: return std::make_unique<MsgpackStructure>(registry, id);
        case BcfStructure::structure_id: return std::make_unique<BcfStructure>(registry);
        case kCovStructureId: {
            auto covstructure = std::make_unique<CovStructureReader>(registry);
            covstructure->set_soft_memory_budget(options.limits.soft_memory_budget);
            return covstructure;
        }
        case kMianYangV1Id:
        case kMianYangV2Id:
        case kMianYangV3Id:
        case kMianYangV4Id: {
            // All four ids build the same class, so the exact version must be passed on; the
            // FuHong and GangBan rows work the same way.
            auto mianyang = std::make_unique<MianYangStructure>(registry, id);
            mianyang->set_soft_memory_budget(options.limits.soft_memory_budget);
            return mianyang;
        }
        case kQingXuV1Id: {
            auto qingxu = std::make_unique<QingXuStructure>(registry);
            qingxu->set_soft_memory_budget(options.limits.soft_memory_budget);
            return qingxu;
        }
        case kRunAwayId: return std::make_unique<RunAwayStructure>(registry);
        case kTimeBuilderV1Id: {
            auto timebuilder = std::make_unique<TimeBuilderStructure>(registry);
            timebuilder->set_soft_memory_budget(options.limits.soft_memory_budget);
            return timebuilder;
        }
        case kFuHongV1Id:
        case kFuHongV2Id:
        case kFuHongV3Id:
        case kFuHongV4Id:
        case kFuHongV5Id: {
            auto fuhong = std::make_unique<FuHongStructure>(registry, id);
            fuhong->set_soft_memory_budget(options.limits.soft_memory_budget);
            return fuhong;
        }
        case kGangBanV1Id:
        case kGangBanV2Id:
        case kGangBanV3Id:
        case kGangBanV4Id:
        case kGangBanV5Id:
        case kGangBanV6Id:
        case kGangBanV7Id: {
            auto gangban = std::make_unique<GangBanStructure>(registry, id);
            gangban->set_soft_memory_budget(options.limits.soft_memory_budget);
            return gangban;
        }
        // Null means that the id has no reader. Callers test for it and answer with
        // no_reader_failure before anything is dereferenced.
        default: return nullptr;
    }
}

// For an id that is known but has no reader class: the message carries the format's name, so the
// user sees what the file was taken for.
Result<StructureHandle> no_reader_failure(StructureId id) {
    return make_failure<StructureHandle>("已识别为 " + format_name_for_id(id) + "，该格式的 C++ reader 尚未迁移");
}

}  // namespace

// Takes ownership of the structure, which must not be null: it is dereferenced without a test, so
// both callers check the builder's result first.
Result<StructureHandle> read_built_structure(StructureHandle structure, const std::filesystem::path& path) {
    Result<void> read = structure->read(path);
    if (!read.ok) {
        // Destroyed before returning, so a failed first Schem attempt is gone by the time the
        // second reader is built.
        structure.reset();
        return forward_error<StructureHandle>(read);
    }
    return make_value(std::move(structure));
}

Result<StructureHandle> read_schem_layouts(const std::filesystem::path& path, StructureId detected,
                                           const StructureBuilder& build) {
    // Any id other than V1 gets V1 as its alternative, so detected is expected to be one of the
    // two Schem ids; open_structure_as ensures this with is_schem_layout.
    const StructureId other = detected == kSchemV1Id ? kSchemV2Id : kSchemV1Id;
    std::string first_error;
    for (const StructureId attempt : std::array<StructureId, 2>{detected, other}) {
        // Each attempt gets a fresh object, so nothing half read by the first layout carries over
        // into the second.
        StructureHandle structure = build(attempt);
        // A missing reader ends the loop at once, without trying the other layout.
        if (!structure) return no_reader_failure(attempt);
        Result<StructureHandle> opened = read_built_structure(std::move(structure), path);
        if (opened.ok) return opened;
        // Suppose V1 is tried first and fails with the layout complaint, then V2 fails on damaged
        // data: the V2 error replaces the complaint. If the first error was of another kind it
        // stays, whatever the second attempt says.
        if (first_error.empty() || names_other_layout(first_error)) first_error = opened.error;
    }
    return make_failure<StructureHandle>("SchemV1/V2 均解析失败；首个错误: " + first_error);
}

Result<StructureHandle> open_structure_as(const std::filesystem::path& path, StructureId id,
                                          RuntimeRegistry& registry, const OpenOptions& options) {
    // Captures registry and options by reference, which is sound because the builder is used only
    // within this call.
    const StructureBuilder build = [&](StructureId attempt) { return build_reader(attempt, registry, options); };
    if (is_schem_layout(id)) return read_schem_layouts(path, id, build);
    StructureHandle structure = build(id);
    if (!structure) return no_reader_failure(id);
    return read_built_structure(std::move(structure), path);
}

Result<StructureHandle> open_structure(const std::filesystem::path& path, RuntimeRegistry& registry,
                                       const OpenOptions& options) {
    Result<FormatDescriptor> detected = detect_format(path);
    // A failed detection ends the open here with the detector's own error; no reader is built.
    if (!detected.ok) return forward_error<StructureHandle>(detected);
    return open_structure_as(path, detected.value.id, registry, options);
}

}  // namespace korvel
