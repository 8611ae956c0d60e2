#pragma once
// What the conversion and placement exports share: opening the call's source
// under its first progress stages, running the call behind the boundary, and
// keeping what it left out for the host.
#include <functional>
#include <optional>
#include <utility>

#include "api/boundary_guard.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "core/options.hpp"
#include "core/progress_reporter.hpp"
#include "core/subchunk_allocator.hpp"

namespace korvel {

// What a path argument names, for the message when it is empty text.
enum class PathArgument { source, output, world };

// Records the argument's message and gives false when it is empty text: an
// empty path would stand for the current folder.
bool path_argument_given(kr_context& ctx, const char* text, PathArgument argument);

// Opens the source and reports the open and source-ready stages done; empty
// when the open failed, with the reader's message left in the context.
StructureHandle open_call_source(kr_context& ctx, ProgressReporter& reporter, const char* input,
                                 const OpenOptions& options);

// A profile observer that keeps the left-out counts of the record it gets,
// with the blocks `source` read as air; the export hands them to the context
// when the call succeeded.
std::function<void(const ConversionProfile&)> left_out_recorder(std::optional<kr_left_out>& record,
                                                                const IStructure& source);

// Runs one conversion or placement behind the boundary guard, the subchunks
// kept for a next batch bounded by the call's budget (0: the default one).
// They are no use once the call is over, so they go back then.
template <typename Call>
int run_structure_call(kr_context* ctx, std::uint64_t soft_memory_budget, Call&& call) {
    const int done = run_guarded(ctx, 0, [&] {
        const RecycledSubChunkShare share(effective_soft_memory_budget(soft_memory_budget));
        return std::forward<Call>(call)();
    });
    release_recycled_subchunks();
    return done;
}

}  // namespace korvel
