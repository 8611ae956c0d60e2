/*
 * Steps shared by calls that work on a kr_context: checking path arguments, opening the source and
 * recording what a conversion left out. path_argument_given belongs before open_call_source, which
 * passes its input on without a null test. Failures show as false or a null handle, with the text
 * kept in the context.
 */
#include "api/structure_call.hpp"

#include <utility>

#include "core/saturating.hpp"
#include "platform/paths.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

namespace {

constexpr const char* kEmptySourcePathText = "源文件路径为空";
constexpr const char* kEmptyOutputPathText = "输出路径为空";

// The blocks left out are those the target cannot hold and those the
// source's reader found no block for and read as air, whichever the format.
kr_left_out left_out_of(const ConversionProfile& profile, const IStructure& source) {
    kr_left_out counts{};
    counts.non_air_blocks = profile.non_air_blocks;
    counts.unnamed_blocks = saturating_add(profile.unnamed_blocks, source.count_blocks_read_as_air());
    // The source is counted only when blocks went unnamed but the profile has no total. With 5
    // unnamed and a total of 0, a source count of 120 is reported; if counting fails, the total
    // stays 0.
    if (counts.unnamed_blocks != 0 && counts.non_air_blocks == 0) {
        // A placement counts no blocks of its own.
        if (const auto non_air = source.count_non_air_blocks(); non_air.ok) counts.non_air_blocks = non_air.value;
    }
    counts.left_out_item_data = profile.left_out_item_data;
    counts.left_out_block_entities = profile.left_out_block_entities;
    return counts;
}

const char* empty_path_message(PathArgument argument) {
    switch (argument) {
        case PathArgument::source:
            return kEmptySourcePathText;
        case PathArgument::output:
            return kEmptyOutputPathText;
        case PathArgument::world:
            break;
    }
    return kEmptyWorldPath;
}

}  // namespace

bool path_argument_given(kr_context& ctx, const char* text, PathArgument argument) {
    if (text != nullptr && *text != '\0') return true;
    set_last_error(ctx, empty_path_message(argument));
    return false;
}

// The returned function holds references, so record and source must outlive it. Each call
// overwrites record, which stays untouched if no profile arrives.
std::function<void(const ConversionProfile&)> left_out_recorder(std::optional<kr_left_out>& record,
                                                                const IStructure& source) {
    return [&record, &source](const ConversionProfile& profile) { record = left_out_of(profile, source); };
}

StructureHandle open_call_source(kr_context& ctx, ProgressReporter& reporter, const char* input,
                                 const OpenOptions& options) {
    if (!context_has_mapping_data(ctx)) return nullptr;
    auto source = open_structure(platform::path_from_utf8(input), ctx.registry, options);
    if (!source.ok) {
        set_last_error(ctx, source.error);
        return nullptr;
    }
    // Reported only after a successful open, so a failed one never shows this stage as complete.
    reporter.complete_stage(stage_number(ProgressStage::open_source));
    reporter.pass_stage(stage_number(ProgressStage::source_ready));
    return std::move(source.value);
}

}  // namespace korvel
