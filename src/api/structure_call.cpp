#include "api/structure_call.hpp"

#include <utility>

#include "platform/paths.hpp"

namespace korvel {

StructureHandle open_call_source(kr_context& ctx, ProgressReporter& reporter, const char* input,
                                 const OpenOptions& options) {
    if (!context_has_mapping_data(ctx)) return nullptr;
    auto source = open_structure(platform::path_from_utf8(input), ctx.registry, options);
    if (!source.ok) {
        set_last_error(ctx, source.error);
        return nullptr;
    }
    reporter.complete_stage(stage_number(ProgressStage::open_source));
    reporter.begin_stage(stage_number(ProgressStage::source_ready), 1);
    reporter.complete_stage(stage_number(ProgressStage::source_ready));
    return std::move(source.value);
}

}  // namespace korvel
