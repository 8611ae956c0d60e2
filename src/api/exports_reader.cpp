// Reader handles: open a source, describe it, name its format, close it.
#include <memory>

#include "api/boundary_guard.hpp"
#include "api/call_options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "api/structure_call.hpp"
#include "core/subchunk_allocator.hpp"
#include "platform/paths.hpp"

namespace {

// Opens the structure and wraps it in a handle the caller owns and must give to kr_reader_close.
// The mapping data is checked first, so a context whose assets are missing fails before the file
// is touched.
kr_reader* open_reader(kr_context& ctx, const char* path, const korvel::OpenOptions& options) {
    if (!korvel::path_argument_given(ctx, path, korvel::PathArgument::source)) return nullptr;
    if (!korvel::context_has_mapping_data(ctx)) return nullptr;
    auto opened = korvel::open_structure(korvel::platform::path_from_utf8(path), ctx.registry, options);
    if (!opened.ok) {
        korvel::set_last_error(ctx, opened.error);
        return nullptr;
    }
    auto reader = std::make_unique<kr_reader>();
    // A plain pointer, not ownership: kr_reader_info writes errors through it, so the context must
    // outlive the reader.
    reader->context = &ctx;
    // Copied before the structure is moved out of the result on the next line; afterwards
    // opened.value is empty and could not be asked.
    reader->format_name = std::string(opened.value->name());
    reader->structure = std::move(opened.value);
    ctx.last_error.clear();
    return reader.release();
}

// The count is the one step here that can report failure, so it runs before info is written: on an
// error the caller's struct keeps its former content.
int describe_structure(kr_reader& reader, kr_structure_info& info) {
    const korvel::IStructure& structure = *reader.structure;
    const korvel::Size size = structure.size();
    const korvel::BlockPos offset = structure.offset();
    auto count = structure.count_non_air_blocks();
    if (!count.ok) {
        if (reader.context != nullptr) korvel::set_last_error(*reader.context, count.error);
        return 0;
    }
    info = kr_structure_info{};
    info.format_id = structure.id();
    info.size_x = size.x;
    info.size_y = size.y;
    info.size_z = size.z;
    info.offset_x = offset.x;
    info.offset_y = offset.y;
    info.offset_z = offset.z;
    info.non_air_blocks = static_cast<uint64_t>(count.value);
    if (reader.context != nullptr) reader.context->last_error.clear();
    return 1;
}

}  // namespace

extern "C" {

// Passes 0 as the soft memory budget.
KR_API kr_reader* kr_reader_open(kr_context* ctx, const char* path, int lazy) {
    return kr_reader_open_ex(ctx, path, lazy, 0);
}

KR_API kr_reader* kr_reader_open_ex(kr_context* ctx, const char* path, int lazy, uint64_t soft_memory_budget) {
    if (ctx == nullptr || path == nullptr) return nullptr;
    const korvel::OpenOptions options = korvel::reader_open_options(lazy, soft_memory_budget);
    return korvel::run_guarded<kr_reader*>(ctx, nullptr, [&] { return open_reader(*ctx, path, options); });
}

// Returns 1 with info filled, or 0 for null arguments, a reader without a structure, or a failed
// count.
KR_API int kr_reader_info(kr_reader* reader, kr_structure_info* info) {
    if (reader == nullptr || info == nullptr || !reader->structure) return 0;
    return korvel::run_guarded(reader->context, 0, [&] { return describe_structure(*reader, *info); });
}

// The pointer refers to the reader's own string and is dead once the reader is closed.
KR_API const char* kr_reader_format(const kr_reader* reader) {
    if (reader == nullptr) return "";
    return reader->format_name.c_str();
}

// A closed reader makes no more batches: the subchunks kept for its next
// one go back to the system.
KR_API void kr_reader_close(kr_reader* reader) {
    // Deleting null does nothing, yet the release below still runs.
    delete reader;
    korvel::release_recycled_subchunks();
}

}  // extern "C"
