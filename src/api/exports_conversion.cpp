// The conversion exports: every form fills in the defaults of what it does
// not take and runs one conversion.
#include <optional>
#include <string>

#include "api/call_options.hpp"
#include "api/format_catalogue.hpp"
#include "api/format_detection.hpp"
#include "api/structure_call.hpp"
#include "api/writer_dispatch.hpp"
#include "platform/paths.hpp"

namespace {

using korvel::ConversionRequest;
using korvel::ProgressStage;

// Returns 1 once the output is written and 0 on failure. The paths, target name and output name
// are checked before the source is opened, so a wrong argument fails without the cost of reading a
// large file.
int run_conversion(kr_context& ctx, const ConversionRequest& r) {
    // The output is looked at only when the source path has passed, so a call with both wrong ends
    // at the source. Nothing is stored as last error here; the check gets the context for that.
    if (!korvel::path_argument_given(ctx, r.input, korvel::PathArgument::source) ||
        !korvel::path_argument_given(ctx, r.output, korvel::PathArgument::output)) {
        return 0;
    }
    // Declared before the options that are built from it, so it is destroyed after them and their
    // progress callbacks can still reach it.
    korvel::ProgressReporter reporter(r.callback, r.user_data);
    reporter.begin_stage(stage_number(ProgressStage::open_source), 1);
    // Matching ignores ASCII case, so "bdx" and "BDX" give the same id. 0 stands for no match, and
    // the text is known not to be null because kr_convert_impl has refused that.
    const korvel::StructureId target = korvel::format_id_by_name(r.target);
    if (target == 0) {
        korvel::set_last_error(ctx, std::string("unknown target format: ") + r.target);
        return 0;
    }
    const std::filesystem::path output = korvel::platform::path_from_utf8(r.output);
    // Refuses a name under which detection would not find the format again: Litematic written to
    // "house.schem" stops here, while BDX passes under any name because its first bytes identify
    // it.
    if (auto named = korvel::check_output_name(target, output); !named.ok) {
        korvel::set_last_error(ctx, named.error);
        return 0;
    }
    const auto source = korvel::open_call_source(ctx, reporter, r.input, korvel::conversion_open_options(r));
    if (!source) return 0;
    korvel::ConversionOptions options = korvel::conversion_writer_options(r, reporter);
    // Filled through the recorder while convert_structure runs, so this variable and the source
    // must both outlive that call. It stays local so that a failed conversion leaves no counts in
    // the context.
    std::optional<kr_left_out> left_out;
    options.callbacks.on_profile = korvel::left_out_recorder(left_out, *source);
    auto converted = korvel::convert_structure(*source, target, output, ctx.registry, options);
    if (!converted.ok) {
        korvel::set_last_error(ctx, converted.error);
        return 0;
    }
    // Reached only after success. If the writer never delivered a profile this is still empty, and
    // kr_last_left_out then returns 0.
    ctx.last_left_out = left_out;
    reporter.pass_stage(stage_number(ProgressStage::finished));
    // Removes the text an earlier failed call may have left, so after a success the last error is
    // empty.
    ctx.last_error.clear();
    return 1;
}

// Where all conversion forms meet. The old counts are dropped before the strings are checked, so
// even a refused call cannot show those of the call before it. A null string returns 0 and leaves
// the last error as it was.
int kr_convert_impl(kr_context* ctx, const ConversionRequest& request) {
    if (ctx == nullptr) return 0;
    ctx->last_left_out.reset();
    if (request.input == nullptr || request.target == nullptr || request.output == nullptr) return 0;
    // The lambda holds the request by reference. That works because the request is a temporary of
    // the exporting function, which lives until this call has returned, so the work must not be
    // kept for later.
    return korvel::run_structure_call(ctx, request.soft_memory_budget, [&] { return run_conversion(*ctx, request); });
}

}  // namespace

extern "C" {

// Members not named here, such as the memory limits and the callback, keep the initial values that
// ConversionRequest gives them.
KR_API int kr_convert(kr_context* ctx, const char* input, const char* target, const char* output, uint64_t threads) {
    return kr_convert_impl(ctx, {.input = input, .target = target, .output = output, .threads = threads});
}

// Being a C export, it can have no overloads, and a changed parameter list would break hosts
// already built against it; each further option therefore comes in a form with its own name.
KR_API int kr_convert_ex(kr_context* ctx, const char* input, const char* target, const char* output, uint64_t threads,
                         int mcf_clear_area) {
    return kr_convert_impl(
        ctx,
        {.input = input, .target = target, .output = output, .threads = threads, .mcf_clear_area = mcf_clear_area});
}

// Designated initialisers must follow the order in which ConversionRequest declares its members,
// so a new option has to be inserted at its member's place, not just appended.
KR_API int kr_convert_ex2(kr_context* ctx, const char* input, const char* target, const char* output,
                          uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .mcf_clear_area = mcf_clear_area,
                                 .mcf_single_chunk_batches = mcf_single_chunk_batches});
}

// The widest form without progress. The budget is used twice: run_structure_call takes it for the
// whole call, and the request carries it on to the open and writer options.
KR_API int kr_convert_ex3(kr_context* ctx, const char* input, const char* target, const char* output,
                          uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                          uint64_t soft_memory_budget, uint64_t queue_chunks, uint64_t max_in_flight_chunks,
                          int allow_temporary_spool) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .mcf_clear_area = mcf_clear_area,
                                 .mcf_single_chunk_batches = mcf_single_chunk_batches,
                                 .soft_memory_budget = soft_memory_budget,
                                 .queue_chunks = queue_chunks,
                                 .max_in_flight_chunks = max_in_flight_chunks,
                                 .allow_temporary_spool = allow_temporary_spool});
}

// The callback and user_data go unchanged into the ProgressReporter, which lives only as long as
// run_conversion, so user_data has to stay valid until this returns.
KR_API int kr_convert_with_progress(kr_context* ctx, const char* input, const char* target, const char* output,
                                    uint64_t threads, kr_progress_callback callback, void* user_data) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .callback = callback,
                                 .user_data = user_data});
}

// The clear-area switch comes before the callback pair here, so the arguments of
// kr_convert_with_progress cannot be passed on position by position.
KR_API int kr_convert_with_progress_ex(kr_context* ctx, const char* input, const char* target, const char* output,
                                       uint64_t threads, int mcf_clear_area, kr_progress_callback callback,
                                       void* user_data) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .mcf_clear_area = mcf_clear_area,
                                 .callback = callback,
                                 .user_data = user_data});
}

// Carries both mcf switches, while the memory and queue limits stay at the request's defaults.
KR_API int kr_convert_with_progress_ex2(kr_context* ctx, const char* input, const char* target, const char* output,
                                        uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                                        kr_progress_callback callback, void* user_data) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .mcf_clear_area = mcf_clear_area,
                                 .mcf_single_chunk_batches = mcf_single_chunk_batches,
                                 .callback = callback,
                                 .user_data = user_data});
}

// Sets each option that the other forms set, so a host needing both limits and progress has to use
// this one.
KR_API int kr_convert_with_progress_ex3(kr_context* ctx, const char* input, const char* target, const char* output,
                                        uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                                        uint64_t soft_memory_budget, uint64_t queue_chunks,
                                        uint64_t max_in_flight_chunks, int allow_temporary_spool,
                                        kr_progress_callback callback, void* user_data) {
    return kr_convert_impl(ctx, {.input = input,
                                 .target = target,
                                 .output = output,
                                 .threads = threads,
                                 .mcf_clear_area = mcf_clear_area,
                                 .mcf_single_chunk_batches = mcf_single_chunk_batches,
                                 .soft_memory_budget = soft_memory_budget,
                                 .queue_chunks = queue_chunks,
                                 .max_in_flight_chunks = max_in_flight_chunks,
                                 .allow_temporary_spool = allow_temporary_spool,
                                 .callback = callback,
                                 .user_data = user_data});
}

}  // extern "C"
