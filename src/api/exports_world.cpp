// The world-placement exports: every form fills in the defaults of what it
// does not take and runs one placement.
#include <optional>
#include <utility>

#include "api/call_options.hpp"
#include "api/structure_call.hpp"
#include "api/world_placement.hpp"
#include "platform/paths.hpp"

namespace {

using korvel::PlacementRequest;
using korvel::ProgressStage;

// Returns 1 once the structure is in the world and 0 on failure. Both paths are checked before the
// source is opened, and the world is handed over only after the source has opened.
int run_placement(kr_context& ctx, const PlacementRequest& r) {
    if (!korvel::path_argument_given(ctx, r.input, korvel::PathArgument::source) ||
        !korvel::path_argument_given(ctx, r.world, korvel::PathArgument::world)) {
        return 0;
    }
    // Must outlive the write options and the two archive stages made from it below, hence its
    // place ahead of them.
    korvel::ProgressReporter reporter(r.callback, r.user_data);
    reporter.begin_stage(stage_number(ProgressStage::open_source), 1);
    const auto source = korvel::open_call_source(ctx, reporter, r.input, korvel::placement_open_options(r));
    // No text is added here: open_call_source was given the context and is the one that can say
    // why it failed.
    if (!source) return 0;
    // The request's numbers enter a subchunk position unscaled, so a caller holding block
    // coordinates has to convert them first.
    const korvel::SubChunkPos origin{r.x, r.y, r.z};
    korvel::WorldWriteOptions options = korvel::placement_write_options(r, reporter);
    // The world delivers the record when it commits, inside the call.
    std::optional<kr_left_out> left_out;
    // Has to be set before the options are moved into the placement call, as a later change would
    // not reach it.
    options.on_profile = korvel::left_out_recorder(left_out, *source);
    // The two trailing stages report the unpacking and repacking of a world given as an archive.
    // The options are moved from here and must not be read afterwards.
    auto placed = korvel::place_structure_in_world(
        *source, korvel::platform::path_from_utf8(r.world), origin, std::move(options),
        {reporter.unit_stage(stage_number(ProgressStage::extracting_archive)),
         reporter.unit_stage(stage_number(ProgressStage::packing_archive))});
    if (!placed.ok) {
        korvel::set_last_error(ctx, placed.error);
        return 0;
    }
    // Copied only when the placement succeeded, so after a failure the context holds no counts, as
    // kr_to_world_impl cleared them at the start.
    ctx.last_left_out = left_out;
    reporter.pass_stage(stage_number(ProgressStage::finished));
    ctx.last_error.clear();
    return 1;
}

// Where all placement forms meet. Clearing the counts comes before the null checks so that a
// refused call does not leave those of an earlier one; a null path returns 0 without setting an
// error text.
int kr_to_world_impl(kr_context* ctx, const PlacementRequest& request) {
    if (ctx == nullptr) return 0;
    ctx->last_left_out.reset();
    if (request.input == nullptr || request.world == nullptr) return 0;
    // The request is captured by reference and lives in the calling export, so the lambda must
    // finish within this call.
    return korvel::run_structure_call(ctx, request.soft_memory_budget, [&] { return run_placement(*ctx, request); });
}

}  // namespace

extern "C" {

// Threads, memory limits and progress keep the defaults of PlacementRequest.
KR_API int kr_to_world(kr_context* ctx, const char* input, const char* world, int x, int y, int z) {
    return kr_to_world_impl(ctx, {.input = input, .world = world, .x = x, .y = y, .z = z});
}

// The budget serves both run_structure_call and, through the request, the options for opening and
// writing.
KR_API int kr_to_world_ex3(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                           uint64_t threads, uint64_t soft_memory_budget, uint64_t max_in_flight_chunks,
                           int allow_temporary_spool) {
    return kr_to_world_impl(ctx, {.input = input,
                                  .world = world,
                                  .x = x,
                                  .y = y,
                                  .z = z,
                                  .threads = threads,
                                  .soft_memory_budget = soft_memory_budget,
                                  .max_in_flight_chunks = max_in_flight_chunks,
                                  .allow_temporary_spool = allow_temporary_spool});
}

// Adds progress alone; user_data is handed back to the callback, so it has to stay valid until the
// call returns.
KR_API int kr_to_world_with_progress(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                                     kr_progress_callback callback, void* user_data) {
    return kr_to_world_impl(
        ctx, {.input = input, .world = world, .x = x, .y = y, .z = z, .callback = callback, .user_data = user_data});
}

// Combines the limits of kr_to_world_ex3 with progress, the callback pair coming last.
KR_API int kr_to_world_with_progress_ex3(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                                         uint64_t threads, uint64_t soft_memory_budget,
                                         uint64_t max_in_flight_chunks, int allow_temporary_spool,
                                         kr_progress_callback callback, void* user_data) {
    return kr_to_world_impl(ctx, {.input = input,
                                  .world = world,
                                  .x = x,
                                  .y = y,
                                  .z = z,
                                  .threads = threads,
                                  .soft_memory_budget = soft_memory_budget,
                                  .max_in_flight_chunks = max_in_flight_chunks,
                                  .allow_temporary_spool = allow_temporary_spool,
                                  .callback = callback,
                                  .user_data = user_data});
}

}  // extern "C"
