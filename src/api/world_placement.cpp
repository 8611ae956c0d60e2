/*
 * Places a structure in a world as one all-or-nothing step. The target box is checked for
 * readability and height before the world is opened, so a refused placement leaves without opening
 * it. After that the adapter carries the state: the structure writes into it, and its commit or
 * discard settles the outcome.
 */
#include "api/world_placement.hpp"

#include <string>
#include <utility>

#include "world/bedrock_world_adapter.hpp"
#include "world/placement_height.hpp"
#include "world/readable_bounds.hpp"
#include "world/subchunk_merge.hpp"

namespace korvel {

Result<void> place_structure_in_world(const IStructure& structure, const std::filesystem::path& world,
                                      SubChunkPos origin, WorldWriteOptions options, ArchiveProgress archive_progress) {
    if (auto readable = check_placement_readable(origin, structure.size()); !readable.ok) return readable;
    if (auto high = check_placement_height(origin, structure.size()); !high.ok) return high;
    WorldOpenOptions open_options;
    open_options.writable = true;
    open_options.allow_temporary_spool = options.limits.allow_temporary_spool;
    open_options.extracting = std::move(archive_progress.extracting);
    open_options.packing = std::move(archive_progress.packing);
    open_options.temporary_directory = options.limits.temporary_directory;
    open_options.temporary_file_limit_bytes = options.limits.temporary_file_limit_bytes;
    open_options.soft_memory_budget = options.limits.soft_memory_budget;
    Result<BedrockWorldAdapter> adapter = BedrockWorldAdapter::open(world, open_options);
    if (!adapter.ok) return forward_error<void>(adapter);
    // Anything thrown out of the placement marks the adapter failed, so its
    // destructor discards rather than committing a half-written world.
    adapter.value.placement_box = placement_box(origin, structure.size());
    // Declared after the adapter, so during a throw it is destroyed first and can still mark the
    // adapter before that destructor runs.
    PlacementFailureGuard failure_guard(adapter.value);
    // The options are moved away here, so their limits have to be copied into open_options
    // earlier.
    Result<void> written = structure.write_to_world(adapter.value, origin, std::move(options));
    // Reached on an error result too: the guard covers only exceptions, and returned errors are
    // discarded explicitly below.
    failure_guard.dismiss();
    if (!written.ok) {
        // An archive keeps its former content; a folder gets back the records the batches replaced.
        std::string message = std::move(written.error);
        Result<void> discarded = adapter.value.discard();
        if (!discarded.ok) message += "; discard failed: " + discarded.error;
        return make_error(std::move(message));
    }
    // A failed commit becomes the placement's own result.
    return adapter.value.commit();
}

}  // namespace korvel
