#pragma once
// The block entities the Java-edition writers (Litematic, SchemV1, SchemV2,
// AxiomBP) keep although they write none: those whose whole content they
// write into the block itself (a bed's colour, a banner's base colour, a
// skull's rotation, a pot's plant, a note block's pitch, a shulker box's
// facing, a chest's half, whether a piston's arm is out), and those whose
// content the game keeps only beside a block Java has no entity for (a
// cauldron, a lodestone).
#include "core/held_block_entity.hpp"

namespace korvel {

// Whether the entity, in Bedrock form, is kept by being written into its
// block: its kind is one of the above and none of its members says more
// than the block can (a chest's items, a banner's patterns, a head's owner,
// a name, the blocks a moving piston arm carries or breaks).
bool java_writers_keep_block_entity(const HeldBlockEntity& entity);

// The same for the Schematic writer, whose pre-1.13 data values hold only
// two of these kinds whole: a shulker box's facing and whether a piston's arm
// is out.
bool schematic_writer_keeps_block_entity(const HeldBlockEntity& entity);

}  // namespace korvel
