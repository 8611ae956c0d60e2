/*
 * Moves the hand-picked states, ids and tables out of the by-value argument into a new registry,
 * palette first and tables second, and hands its ownership to the caller.
 */
#include "support/small_registry.hpp"

namespace korvel::testkit {

std::unique_ptr<RuntimeRegistry> build_small_registry(SmallRegistry wanted) {
    auto registry = std::make_unique<RuntimeRegistry>();
    PaletteInstall palette;
    palette.entries = std::move(wanted.states);
    palette.air_runtime_id = wanted.air;
    palette.next_runtime_id = wanted.next_runtime_id;
    registry->install_palette(std::move(palette));
    registry->install_tables(std::move(wanted.tables));
    return registry;
}

BlockState plain_state(std::string name, std::int32_t version) { return BlockState{std::move(name), {}, version}; }

}  // namespace korvel::testkit
