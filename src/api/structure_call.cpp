#include "api/structure_call.hpp"

#include <utility>

#include "platform/paths.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

namespace {

constexpr const char* kEmptySourcePathText = "源文件路径为空";
constexpr const char* kEmptyOutputPathText = "输出路径为空";

kr_left_out left_out_of(const ConversionProfile& profile) noexcept {
    kr_left_out counts{};
    counts.non_air_blocks = profile.non_air_blocks;
    counts.unnamed_blocks = profile.unnamed_blocks;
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

std::function<void(const ConversionProfile&)> left_out_recorder(std::optional<kr_left_out>& record) {
    return [&record](const ConversionProfile& profile) { record = left_out_of(profile); };
}

StructureHandle open_call_source(kr_context& ctx, ProgressReporter& reporter, const char* input,
                                 const OpenOptions& options) {
    if (!context_has_mapping_data(ctx)) return nullptr;
    auto source = open_structure(platform::path_from_utf8(input), ctx.registry, options);
    if (!source.ok) {
        set_last_error(ctx, source.error);
        return nullptr;
    }
    reporter.complete_stage(stage_number(ProgressStage::open_source));
    reporter.pass_stage(stage_number(ProgressStage::source_ready));
    return std::move(source.value);
}

}  // namespace korvel
