#include "support/small_registry.hpp"

namespace korvel::testkit {

std::unique_ptr<RuntimeRegistry> build_small_registry(SmallRegistry spec) {
    auto registry = std::make_unique<RuntimeRegistry>();
    PaletteInstall palette;
    palette.entries = std::move(spec.states);
    palette.air_runtime_id = spec.air;
    palette.next_runtime_id = spec.next_runtime_id;
    registry->install_palette(std::move(palette));
    registry->install_tables(std::move(spec.tables));
    return registry;
}

BlockState plain_state(std::string name, std::int32_t version) { return BlockState{std::move(name), {}, version}; }

}  // namespace korvel::testkit
