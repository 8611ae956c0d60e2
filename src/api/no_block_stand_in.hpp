#pragma once
// What a conversion writes at a cell of no block (an MCStructure's structure
// void, where the game's load keeps the world's block): one choice for every
// writer, made by the target's means of saying "no block".
#include <cstdint>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

// kKeptCellId for a target that says "no block" itself (MCStructure writes
// index -1; MCFunction, when it clears the box, leaves such a cell out of
// its fills); the block standing for it in a target of every cell that
// cannot (Java's structure void); air, of which a target listing blocks
// writes nothing, for the rest.
std::uint32_t no_block_stand_in(StructureId target, const ConversionOptions& options,
                                const RuntimeRegistry& registry);

// Hands the source the target's stand-in for the conversion, and air again
// once it is over.
class NoBlockStandInScope {
public:
    NoBlockStandInScope(IStructure& source, StructureId target, const ConversionOptions& options,
                        const RuntimeRegistry& registry);
    ~NoBlockStandInScope();
    NoBlockStandInScope(const NoBlockStandInScope&) = delete;
    NoBlockStandInScope& operator=(const NoBlockStandInScope&) = delete;

private:
    IStructure& source_;
    std::uint32_t air_;
};

}  // namespace korvel
