#include "api/writer_dispatch.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "core/column_walk.hpp"
#include "core/conversion_profile.hpp"
#include "api/dropped_block_entities.hpp"
#include "api/format_catalogue.hpp"
#include "api/no_block_stand_in.hpp"
#include "core/elapsed_time.hpp"
#include "core/output_space.hpp"
#include "core/progress_structure.hpp"
#include "core/saturating.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/bdx_writer.hpp"
#include "formats/fuhong_gangban/fuhong_writer.hpp"
#include "formats/command_streams/ibimport_writer.hpp"
#include "formats/mcfunction/mcfunction_writer.hpp"
#include "formats/nbt_structures/axiombp_writer.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_writer.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "platform/diagnostics.hpp"
#include "world_storage/java_item_table.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

// What a conversion carries from the writer's start to its profile.
struct ConversionRun {
    const IStructure& source;
    const ConversionOptions& options;
    Clock::time_point start;
    ConversionProfile profile;
    bool profiling = false;
    bool profile_line = false;
    std::optional<ProgressStructure> wrapper;
    LeftOutItemTally items_left_out;
};

// Chunk columns per byte a walked column adds at least to its output: writers
// of compressed formats reach about 14 on uniform builds.
constexpr std::uint64_t kColumnsPerLeastByte = 64;

std::uint64_t chunk_columns(const Size& size) {
    return static_cast<std::uint64_t>(chunk_count_x(size)) * static_cast<std::uint64_t>(chunk_count_z(size));
}

// The writers that ask for chunk columns through a ColumnWalk, so only the
// occupied ones when the source can name them; the others read the whole grid
// and refuse a large one by their budget.
bool walks_occupied_columns(StructureId target) {
    switch (target) {
        case BdxStructure::structure_id:
        case kMcFunctionId:
        case kIbImportId:
        case kFuHongV4Id:
        case kFuHongV5Id: return true;
        default: return false;
    }
}

// The folder the output is written in: free space is read there.
std::filesystem::path output_folder(const std::filesystem::path& output) {
    const std::filesystem::path parent = output.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

void add_read_times(ConversionRun& run) {
    ConversionProfile& p = run.profile;
    p.visit_chunks_ms += whole_milliseconds_of_ns(run.wrapper->chunk_read_ns());
    p.block_entities_ms += whole_milliseconds_of_ns(run.wrapper->entity_read_ns());
    const std::uint64_t reading = saturating_add(p.visit_chunks_ms, p.block_entities_ms);
    if (reading < p.elapsed_ms) p.encode_ms += p.elapsed_ms - reading;
}

// Only some writers print figures of their own; every conversion ends with
// this line of its stages and of what its target left out.
void write_profile_line(const ConversionProfile& p) {
    std::ostringstream line;
    line << "conversion_profile source=" << format_name_for_id(p.source_id)
         << " target=" << format_name_for_id(p.target_id) << " success=" << (p.success ? 1 : 0)
         << " elapsed_ms=" << p.elapsed_ms << " visit_chunks_ms=" << p.visit_chunks_ms
         << " block_entities_ms=" << p.block_entities_ms << " encode_ms=" << p.encode_ms
         << " total_chunks=" << p.total_chunks << " non_air_blocks=" << p.non_air_blocks
         << " unnamed_blocks=" << p.unnamed_blocks << " left_out_item_data=" << p.left_out_item_data
         << " left_out_block_entities=" << p.left_out_block_entities;
    platform::diagnostic_line(line.str());
}

// Counts read from the source once the output is written; a count the
// source cannot give stays 0.
void count_left_out_of_source(ConversionRun& run) {
    ConversionProfile& p = run.profile;
    const auto non_air = run.source.count_non_air_blocks();
    if (non_air.ok) p.non_air_blocks = non_air.value;
    const auto dropped = count_dropped_block_entities(run.source, p.target_id, run.options.limits.soft_memory_budget);
    if (dropped.ok) p.left_out_block_entities = dropped.value;
}

void hand_over_profile(const ConversionRun& run) {
    const auto& on_profile = run.options.callbacks.on_profile;
    if (!on_profile) return;
    try {
        on_profile(run.profile);
    } catch (...) {
        // A failing observer must not turn a finished conversion into a failure.
    }
}

// Completes the profile from the writer's result and hands it over; returns
// the result unchanged.
Result<void> finish_conversion(ConversionRun& run, Result<void> result, const char* stage = "encode/write") {
    ConversionProfile& p = run.profile;
    p.success = result.ok;
    if (!result.ok) {
        p.failed_stage = stage;
        p.error_detail = result.error;
    }
    p.completed_chunks = result.ok ? p.total_chunks : 0;
    if (run.profiling) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run.start);
        p.elapsed_ms = static_cast<std::uint64_t>(elapsed.count());
        if (run.wrapper) add_read_times(run);
        p.left_out_item_data = target_writes_items(p.target_id) ? run.items_left_out.since_start() : 0;
        if (const auto* bdx = dynamic_cast<const BdxStructure*>(&run.source)) {
            p.spool_bytes = bdx->placement_spool_bytes();
        }
        if (result.ok) count_left_out_of_source(run);
        hand_over_profile(run);
        if (run.profile_line) write_profile_line(p);
    }
    return result;
}

Result<void> missing_writer_failure(StructureId target) {
    return make_error("capability error: 目标格式 " + format_name_for_id(target) + " 没有已验证的 writer");
}

}  // namespace

// The writer of each target id. A format family registers its row here when
// its writer lands; the rows are exactly the catalogue's writable formats.
WriterFunction writer_for_target(StructureId target) {
    switch (target) {
        case SchematicStructure::structure_id: return write_schematic;
        case kSchemV1Id:
        case kSchemV2Id:
            return [target](const IStructure& source, RuntimeRegistry& registry, const std::filesystem::path& output,
                            const ConversionOptions& options) {
                return write_schem(source, registry, target, output, options);
            };
        case kLitematicId: return write_litematic;
        case kAxiomBpId: return write_axiombp;
        case kMcStructureId: return write_mcstructure;
        case BdxStructure::structure_id: return write_bdx;
        case kMcFunctionId: return write_mcfunction;
        case kIbImportId: return write_ibimport;
        case kFuHongV4Id:
        case kFuHongV5Id:
            return [target](const IStructure& source, RuntimeRegistry& registry, const std::filesystem::path& output,
                            const ConversionOptions& options) {
                return write_fuhong(source, registry, target, output, options);
            };
        default: return WriterFunction();
    }
}

Result<void> convert_structure(IStructure& source, StructureId target, const std::filesystem::path& output,
                               RuntimeRegistry& registry, const ConversionOptions& options) {
    return convert_structure_with(source, target, writer_for_target(target), output, registry, options);
}

Result<void> convert_structure_with(IStructure& source, StructureId target, const WriterFunction& writer,
                                    const std::filesystem::path& output, RuntimeRegistry& registry,
                                    const ConversionOptions& options) {
    ConversionRun run{source, options, Clock::now(), ConversionProfile{}, false, platform::profile_enabled(),
                      std::nullopt, LeftOutItemTally{}};
    run.profile.source_id = source.id();
    run.profile.target_id = target;
    const bool walked = walks_occupied_columns(target);
    const std::uint64_t columns = walked ? ColumnWalk(source, 1, options.limits.soft_memory_budget).column_count()
                                         : chunk_columns(source.size());
    run.profile.total_chunks = columns;
    const ConversionCallbacks& callbacks = options.callbacks;
    run.profiling = options.collect_profile || static_cast<bool>(callbacks.on_profile) || run.profile_line;
    if (walked) {
        std::uint64_t estimate = (columns + kColumnsPerLeastByte - 1) / kColumnsPerLeastByte;
        if (target == kMcFunctionId) estimate = saturating_add(estimate, mcfunction_clearing_bytes(source.size(), options));
        Result<void> fits = check_output_space(output_folder(output), estimate, columns);
        if (!fits.ok) return finish_conversion(run, std::move(fits), "size");
    }
    if (run.profiling || callbacks.on_total || callbacks.on_chunk) {
        run.wrapper.emplace(source, callbacks);
        if (callbacks.on_total) callbacks.on_total(columns);
    }
    const IStructure& input = run.wrapper ? static_cast<const IStructure&>(*run.wrapper) : source;
    ConversionOptions counted = options;
    if (run.profiling) {
        counted.callbacks.on_unnamed_blocks = [&run, &options](std::uint64_t blocks) {
            run.profile.unnamed_blocks = saturating_add(run.profile.unnamed_blocks, blocks);
            if (options.callbacks.on_unnamed_blocks) options.callbacks.on_unnamed_blocks(blocks);
        };
    }
    const NoBlockStandInScope no_block(source, target, options, registry);
    Result<void> written = writer ? writer(input, registry, output, counted) : missing_writer_failure(target);
    return finish_conversion(run, std::move(written));
}

}  // namespace korvel
