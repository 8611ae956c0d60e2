#pragma once
// The three streaming passes of the CovStructure reader. Each handler numbers
// the document's values alike (the root is 1, a container before its
// elements), so an index found by the discovery pass names the same value in
// the later passes; none of them builds the document.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"
#include "core/kept_bytes.hpp"
#include "core/sparse_block_store.hpp"
#include "formats/community/cov_block_fields.hpp"

namespace korvel {

// Containers open at once, bounded by the window the reader parses through.
inline constexpr std::size_t kCovMaxOpenContainers = 1024;
inline constexpr std::uint64_t kCovMaxListDepth = 128;

// Turns the JSON library's SAX events into value events with their indices
// and a stack of open containers; `Derived` fills each new frame (on_open),
// handles scalars (on_scalar) and closed containers (on_close).
template <typename Derived, typename Frame>
class CovSaxBase {
public:
    using json = nlohmann::json;

    bool null() { return scalar_event(scalar_of(JsonKind::null)); }
    bool boolean(bool) { return scalar_event(scalar_of(JsonKind::boolean)); }
    bool number_integer(json::number_integer_t value) {
        CovScalar scalar = scalar_of(JsonKind::integer);
        scalar.integer = value;
        return scalar_event(scalar);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        CovScalar scalar = scalar_of(JsonKind::unsigned_integer);
        scalar.unsigned_integer = value;
        return scalar_event(scalar);
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        CovScalar scalar = scalar_of(JsonKind::floating);
        scalar.floating = value;
        return scalar_event(scalar);
    }
    bool string(json::string_t& value) {
        CovScalar scalar = scalar_of(JsonKind::string);
        scalar.text = value;
        return scalar_event(scalar);
    }
    bool binary(json::binary_t&) { return scalar_event(scalar_of(JsonKind::binary)); }
    bool start_object(std::size_t) { return open_event(JsonKind::object); }
    bool start_array(std::size_t) { return open_event(JsonKind::array); }
    bool end_object() { return close_event(); }
    bool end_array() { return close_event(); }
    bool key(json::string_t& name) {
        frames_.back().member = name;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        error_ = "JSON error at byte " + std::to_string(position) + ": " + error.what();
        return false;
    }

    const std::string& error() const { return error_; }

protected:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

private:
    static CovScalar scalar_of(JsonKind kind) {
        CovScalar scalar;
        scalar.kind = kind;
        return scalar;
    }
    Derived& derived() { return static_cast<Derived&>(*this); }
    Frame* parent() { return frames_.empty() ? nullptr : &frames_.back(); }

    bool take_index(std::uint64_t& index) {
        if (values_ == std::numeric_limits<std::uint64_t>::max()) {
            return fail("JSON value count exceeds addressable range");
        }
        index = ++values_;
        return true;
    }
    bool scalar_event(const CovScalar& scalar) {
        std::uint64_t index = 0;
        return take_index(index) && derived().on_scalar(scalar, index, parent());
    }
    bool open_event(JsonKind kind) {
        Frame frame;
        frame.kind = kind;
        if (!take_index(frame.index)) return false;
        if (!derived().on_open(frame, parent())) return false;
        frames_.push_back(std::move(frame));
        return true;
    }
    bool close_event() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return derived().on_close(frame);
    }

    std::vector<Frame> frames_;
    std::uint64_t values_ = 0;
    std::string error_;
};

// Pass 1: the size lists, the structure record and every value that is named
// as a palette, with the sub-palettes of object palettes.
struct NamedPaletteInfo {
    bool is_object = false;
    std::optional<std::uint64_t> block_palette;
};

struct RegisteredPalette {
    JsonKind kind = JsonKind::null;
    std::map<std::string, NamedPaletteInfo> members;  // byte order of the names
};

struct CovStructureRecord {
    bool is_object = false;
    std::optional<std::uint64_t> palette;
    std::optional<std::uint64_t> block_indices;
    std::optional<std::uint64_t> blocks;
};

enum class DiscoveryRole : std::uint8_t { none, root, size_list, dimension_list, structure, object_palette, sub_palette };

struct DiscoveryFrame {
    JsonKind kind = JsonKind::null;
    DiscoveryRole role = DiscoveryRole::none;
    std::string member;
    std::uint64_t index = 0;
    std::uint64_t palette_index = 0;
    std::string sub_palette;
};

class DiscoverySax : public CovSaxBase<DiscoverySax, DiscoveryFrame> {
public:
    // The palettes and palette members recorded stay within `budget` bytes.
    explicit DiscoverySax(std::uint64_t budget) { kept_.set_limit(budget); }

    bool root_is_object = false;
    std::optional<std::vector<std::int32_t>> size;
    std::optional<std::vector<std::int32_t>> dimensions;
    std::optional<std::uint64_t> root_palette;
    CovStructureRecord structure;
    std::unordered_map<std::uint64_t, RegisteredPalette> palettes;

    bool on_open(DiscoveryFrame& frame, DiscoveryFrame* parent);
    bool on_scalar(const CovScalar& scalar, std::uint64_t index, DiscoveryFrame* parent);
    bool on_close(const DiscoveryFrame&) { return true; }

private:
    // `opened` is the new frame of a container, `scalar` the value of a scalar.
    void begin_value(JsonKind kind, std::uint64_t index, const DiscoveryFrame* parent, DiscoveryFrame* opened,
                     const CovScalar* scalar);
    void register_palette(JsonKind kind, std::uint64_t index, DiscoveryFrame* opened);

    KeptBytes kept_{"palette entries"};
};

struct PaletteLocation {
    enum class Kind { none, entry_array, keyed_object };
    Kind kind = Kind::none;
    std::uint64_t palette_index = 0;
    std::uint64_t entry_array_index = 0;
};

PaletteLocation locate_palette(const DiscoverySax& discovery);

// Pass 2: the palette entries, by index.
enum class PaletteRole : std::uint8_t { none, palette_object, entry_array, entry };

struct PaletteFrame {
    JsonKind kind = JsonKind::null;
    PaletteRole role = PaletteRole::none;
    std::string member;
    std::uint64_t index = 0;
    bool keyed = false;
    std::string entry_name;
    BlockFields fields;
};

class PaletteSax : public CovSaxBase<PaletteSax, PaletteFrame> {
public:
    // The entries kept stay within `budget` bytes.
    PaletteSax(PaletteLocation location, std::uint64_t budget) : location_(location) { kept_.set_limit(budget); }

    bool on_open(PaletteFrame& frame, PaletteFrame* parent);
    bool on_scalar(const CovScalar& scalar, std::uint64_t index, PaletteFrame* parent);
    bool on_close(PaletteFrame& frame);

    // After the parse: the keyed entries numbered in name order, then all entries.
    std::map<std::uint64_t, CovBlock> take_palette();

private:
    struct KeyedEntry {
        BlockFields fields;
        bool valid = false;
    };

    void store_entry(const BlockFields& fields);
    void keep_keyed(const std::string& name, KeyedEntry entry);
    void invalidate_keyed(const std::string& name) { keep_keyed(name, KeyedEntry{}); }

    PaletteLocation location_;
    std::map<std::string, KeyedEntry> keyed_;
    std::map<std::uint64_t, CovBlock> palette_;
    std::uint64_t ordinal_ = 0;
    KeptBytes kept_{"palette entries"};
};

// Pass 3: the block list, placed position by position into the store.
struct PaletteSlot {
    CovBlock block;
    bool non_air = false;
    std::optional<std::uint32_t> runtime_id;
};

enum class IndicesRole : std::uint8_t { none, list, inline_block };

struct IndicesFrame {
    JsonKind kind = JsonKind::null;
    IndicesRole role = IndicesRole::none;
    std::string member;
    std::uint64_t index = 0;
    std::uint64_t depth = 0;
    BlockFields fields;
};

class BlockIndicesSax : public CovSaxBase<BlockIndicesSax, IndicesFrame> {
public:
    BlockIndicesSax(std::uint64_t list_index, Size size, RuntimeRegistry& registry, SparseBlockStore& store,
                    std::unordered_map<std::uint64_t, PaletteSlot> slots);

    bool on_open(IndicesFrame& frame, IndicesFrame* parent);
    bool on_scalar(const CovScalar& scalar, std::uint64_t index, IndicesFrame* parent);
    bool on_close(IndicesFrame& frame);

    // Non-air references and inline blocks within the volume, placed or not
    // (index -1 places nothing): never more than the volume.
    std::uint64_t non_air_count() const { return non_air_count_; }

private:
    void place_index(const CovScalar& scalar);
    void place_inline_block(const BlockFields& fields);
    void place_at_cursor(std::uint32_t runtime_id);

    std::uint64_t list_index_;
    std::uint64_t sx_;
    std::uint64_t sz_;
    std::uint64_t layer_;   // sx * sz
    std::uint64_t volume_;  // the caller checked that it fits
    RuntimeRegistry& registry_;
    SparseBlockStore& store_;
    std::unordered_map<std::uint64_t, PaletteSlot> slots_;
    std::uint64_t cursor_ = 0;
    std::uint64_t non_air_count_ = 0;
};

}  // namespace korvel
