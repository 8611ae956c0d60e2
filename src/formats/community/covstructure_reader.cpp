/*
 * Reads the document in up to three passes over one seekable stream, so that no pass has to hold
 * it whole. Discovery yields the size and the value indices of the palette and block list, the
 * second pass collects the palette entries, and the third writes blocks into store_. Failures
 * inside the passes travel as exceptions until read_stream turns them into a failed Result and
 * empties the store.
 */
#include "formats/community/covstructure_reader.hpp"

#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/common/json_windowed_parse.hpp"
#include "formats/community/covstructure_sax.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

namespace {

// One strict pass over the whole document from `start`; a failed parse throws
// the handler's message. The format lets more containers open at once than
// other JSON files do.
template <typename Handler>
void parse_covstructure_pass(std::istream& input, std::streampos start, Handler& handler) {
    // An earlier pass may have left the stream at its end with failbit set, and seekg does not
    // move while that bit is set.
    input.clear();
    if (!input.seekg(start)) throw std::runtime_error("cannot rewind CovStructure input");
    if (!parse_json_windowed(input, handler, kMaxJsonStringBytes, kCovMaxOpenContainers)) {
        throw std::runtime_error(handler.error().empty() ? std::string("invalid CovStructure JSON") : handler.error());
    }
}

Size size_of(const DiscoverySax& discovery) {
    // `size` wins whenever the member occurred, even if its list is empty or too short;
    // `dimensions` is then not consulted.
    const auto& chosen = discovery.size ? discovery.size : discovery.dimensions;
    if (!chosen) throw std::runtime_error("size is missing");
    const std::vector<std::int32_t>& values = *chosen;
    if (values.size() < 3 || values[0] <= 0 || values[1] <= 0 || values[2] <= 0) {
        throw std::runtime_error("size is invalid");
    }
    // Three positive int32 factors stay below 2^93, so the 128-bit product cannot wrap.
    // BlockIndicesSax multiplies the same values in 64 bits and relies on this check.
    const auto volume = static_cast<unsigned __int128>(values[0]) * static_cast<std::uint64_t>(values[1]) *
                        static_cast<std::uint64_t>(values[2]);
    if (volume > std::numeric_limits<std::uint64_t>::max()) {
        throw std::runtime_error("size volume exceeds addressable range");
    }
    return Size{values[0], values[1], values[2]};
}

std::unordered_map<std::uint64_t, PaletteSlot> palette_slots(std::map<std::uint64_t, CovBlock> palette) {
    std::unordered_map<std::uint64_t, PaletteSlot> slots;
    slots.reserve(palette.size());
    for (auto& [index, block] : palette) {
        // Must be evaluated before the block is moved. The runtime id stays empty until a
        // reference first needs it, so unused entries are not resolved.
        const bool non_air = !is_air_block_name(block.name);
        slots.emplace(index, PaletteSlot{std::move(block), non_air, std::nullopt});
    }
    return slots;
}

}  // namespace

Result<void> CovStructureReader::read(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        store_.clear();
        non_air_count_ = 0;
        return make_error("parse CovStructure failed: cannot open CovStructure file: " + platform::narrow_path_text(path));
    }
    return read_stream(input);
}

Result<void> CovStructureReader::read_stream(std::istream& input) {
    store_.clear();
    store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget_));
    non_air_count_ = 0;
    Result<void> read = result_of_throwing("parse CovStructure failed: ", [&] { read_passes(input); });
    if (!read.ok) {
        // A pass may fail after blocks were already placed; drop them.
        store_.clear();
        non_air_count_ = 0;
    }
    return read;
}

void CovStructureReader::read_passes(std::istream& input) {
    const std::streampos start = input.tellg();
    const std::uint64_t budget = effective_soft_memory_budget(soft_memory_budget_);
    DiscoverySax discovery(budget);
    parse_covstructure_pass(input, start, discovery);
    if (!discovery.root_is_object) throw std::runtime_error("root is not an object");
    const Size size = size_of(discovery);
    store_.base_size = size;
    store_.size = size;

    std::map<std::uint64_t, CovBlock> palette;
    const PaletteLocation location = locate_palette(discovery);
    if (location.kind != PaletteLocation::Kind::none) {
        PaletteSax palette_pass(location, budget);
        parse_covstructure_pass(input, start, palette_pass);
        palette = palette_pass.take_palette();
    }

    const CovStructureRecord& structure = discovery.structure;
    const auto list_index = structure.block_indices ? structure.block_indices : structure.blocks;
    // Without a list the read still succeeds, leaving the size set and no blocks stored.
    if (!structure.is_object || !list_index) return;
    BlockIndicesSax blocks(*list_index, size, registry_, store_, palette_slots(std::move(palette)));
    parse_covstructure_pass(input, start, blocks);
    non_air_count_ = blocks.non_air_count();
}

}  // namespace korvel
