/*
 * Picks the palette and block list out of the value events of CovSaxBase and fills the sparse
 * store from them. Handlers give containers roles as they open, and the role of the parent decides
 * what a member or element means. DiscoverySax feeds locate_palette, whose location steers
 * PaletteSax; take_palette is called after that parse, and its entries, wrapped as slots, let
 * BlockIndicesSax turn references into blocks.
 */
#include "formats/community/covstructure_sax.hpp"

namespace korvel {

namespace {

constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_increment(std::uint64_t value) { return value == kUint64Max ? value : value + 1; }

std::uint64_t kept_text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// What a keyed entry costs in its map: the node, its name and its texts.
std::uint64_t kept_keyed_bytes(const std::string& name, const BlockFields& fields) {
    return kKeptEntryBytes + sizeof(BlockFields) + name.size() + kept_text_bytes(fields.name) +
           kept_text_bytes(fields.block) + kept_text_bytes(fields.id);
}

std::uint64_t kept_block_bytes(const CovBlock& block) { return kKeptEntryBytes + sizeof(CovBlock) + block.name.size(); }

std::optional<std::int32_t> int32_of(const CovScalar& scalar) {
    const auto value = scalar_to_int64(scalar);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

}  // namespace

bool DiscoverySax::on_open(DiscoveryFrame& frame, DiscoveryFrame* parent) {
    begin_value(frame.kind, frame.index, parent, &frame, nullptr);
    return true;
}

bool DiscoverySax::on_scalar(const CovScalar& scalar, std::uint64_t index, DiscoveryFrame* parent) {
    begin_value(scalar.kind, index, parent, nullptr, &scalar);
    return true;
}

// Each occurrence of a palette member gets its own record under its own value index, so a repeated
// member leaves the earlier record alone; only root_palette or structure.palette moves on to the
// new index.
void DiscoverySax::register_palette(JsonKind kind, std::uint64_t index, DiscoveryFrame* opened) {
    kept_.add(kKeptEntryBytes);
    palettes[index] = RegisteredPalette{kind, {}};
    if (opened && kind == JsonKind::object) {
        opened->role = DiscoveryRole::object_palette;
        opened->palette_index = index;
    }
}

void DiscoverySax::begin_value(JsonKind kind, std::uint64_t index, const DiscoveryFrame* parent,
                               DiscoveryFrame* opened, const CovScalar* scalar) {
    const bool is_object = kind == JsonKind::object;
    const auto give = [opened](DiscoveryRole role) {
        if (opened) opened->role = role;
    };
    if (!parent) {
        root_is_object = is_object;
        if (is_object) give(DiscoveryRole::root);
        return;
    }
    const std::string& member = parent->member;
    switch (parent->role) {
        case DiscoveryRole::root:
            // The list is emplaced for any kind of value: a repeated member starts again from
            // empty, and a non-array leaves a present but empty list, which size_of rejects.
            if (member == "size" || member == "dimensions") {
                (member == "size" ? size : dimensions).emplace();
                if (kind == JsonKind::array) {
                    give(member == "size" ? DiscoveryRole::size_list : DiscoveryRole::dimension_list);
                }
            } else if (member == "structure") {
                // Starts a fresh record, so indices from an earlier `structure` member do not mix
                // with those of the last one.
                structure = CovStructureRecord{is_object, {}, {}, {}};
                if (is_object) give(DiscoveryRole::structure);
            } else if (member == "palette") {
                root_palette = index;
                register_palette(kind, index, opened);
            }
            return;
        case DiscoveryRole::structure:
            if (member == "palette") {
                structure.palette = index;
                register_palette(kind, index, opened);
            } else if (member == "block_indices") {
                structure.block_indices = index;
            } else if (member == "blocks") {
                structure.blocks = index;
            }
            return;
        case DiscoveryRole::object_palette:
            if (palettes[parent->palette_index].members.insert_or_assign(member, NamedPaletteInfo{is_object, {}})
                    .second) {
                kept_.add(kKeptEntryBytes + member.size());
            }
            if (opened && is_object) {
                opened->role = DiscoveryRole::sub_palette;
                opened->palette_index = parent->palette_index;
                opened->sub_palette = member;
            }
            return;
        case DiscoveryRole::sub_palette:
            if (member == "block_palette") {
                auto& info = palettes[parent->palette_index].members[parent->sub_palette];
                info.block_palette = kind == JsonKind::array ? std::optional<std::uint64_t>(index) : std::nullopt;
            }
            return;
        case DiscoveryRole::size_list:
        case DiscoveryRole::dimension_list:
            if (!scalar) return;
            // Elements that give no int32 are skipped and leave no gap: [4, null, 5, 6] reads as
            // 4, 5, 6.
            if (const auto value = int32_of(*scalar)) {
                (parent->role == DiscoveryRole::size_list ? size : dimensions)->push_back(*value);
            }
            return;
        case DiscoveryRole::none: return;
    }
}

PaletteLocation locate_palette(const DiscoverySax& discovery) {
    std::optional<std::uint64_t> index;
    // A palette inside the structure wins over one at the root, even if its value is neither array
    // nor object, in which case no palette is located at all.
    if (discovery.structure.is_object && discovery.structure.palette) {
        index = discovery.structure.palette;
    } else if (discovery.root_palette) {
        index = discovery.root_palette;
    }
    PaletteLocation location;
    if (!index) return location;
    const auto found = discovery.palettes.find(*index);
    if (found == discovery.palettes.end()) return location;
    location.palette_index = *index;
    if (found->second.kind == JsonKind::array) {
        location.kind = PaletteLocation::Kind::entry_array;
        location.entry_array_index = *index;
    } else if (found->second.kind == JsonKind::object) {
        location.kind = PaletteLocation::Kind::keyed_object;
        // Names come in byte order, so if sub-palettes "b" and "a" both hold a block_palette
        // array, "a" is taken whatever their order in the document. If none qualifies, the
        // object's own members are the entries.
        for (const auto& [name, info] : found->second.members) {
            if (info.is_object && info.block_palette) {
                location.kind = PaletteLocation::Kind::entry_array;
                location.entry_array_index = *info.block_palette;
                break;
            }
        }
    }
    return location;
}

bool PaletteSax::on_open(PaletteFrame& frame, PaletteFrame* parent) {
    using Kind = PaletteLocation::Kind;
    // Matched by value index before the parent's role is looked at, because the containers around
    // the palette carry no role in this pass.
    if (frame.kind == JsonKind::object && location_.kind == Kind::keyed_object &&
        frame.index == location_.palette_index) {
        frame.role = PaletteRole::palette_object;
        return true;
    }
    if (frame.kind == JsonKind::array && location_.kind == Kind::entry_array &&
        frame.index == location_.entry_array_index) {
        frame.role = PaletteRole::entry_array;
        return true;
    }
    if (!parent) return true;
    switch (parent->role) {
        case PaletteRole::entry_array:
            if (frame.kind == JsonKind::object) frame.role = PaletteRole::entry;
            break;
        case PaletteRole::palette_object:
            // Runs on opening, so that an earlier entry of the same name is gone even if this
            // value is not an object. An object that proves to be an entry is put back as valid by
            // on_close.
            invalidate_keyed(parent->member);
            if (frame.kind == JsonKind::object) {
                frame.role = PaletteRole::entry;
                frame.keyed = true;
                frame.entry_name = parent->member;
            }
            break;
        case PaletteRole::entry: record_block_container(parent->fields, parent->member); break;
        case PaletteRole::none: break;
    }
    return true;
}

bool PaletteSax::on_scalar(const CovScalar& scalar, std::uint64_t, PaletteFrame* parent) {
    if (!parent) return true;
    if (parent->role == PaletteRole::palette_object) {
        invalidate_keyed(parent->member);
    } else if (parent->role == PaletteRole::entry) {
        record_block_field(parent->fields, parent->member, scalar);
    }
    return true;
}

bool PaletteSax::on_close(PaletteFrame& frame) {
    if (frame.role != PaletteRole::entry || frame.kind != JsonKind::object) return true;
    // An entry is judged only when closed, since its members, `val` included, may come in any
    // order. Array entries are stored at once; keyed ones wait for take_palette, which numbers
    // them by name.
    if (!frame.keyed) {
        store_entry(frame.fields);
    } else if (frame.fields.has_block_keys) {
        keep_keyed(frame.entry_name, KeyedEntry{std::move(frame.fields), true});
    } else {
        invalidate_keyed(frame.entry_name);
    }
    return true;
}

void PaletteSax::store_entry(const BlockFields& fields) {
    const std::uint64_t index = fields.val ? static_cast<std::uint64_t>(*fields.val) : ordinal_;
    // The ordinal advances even when `val` gives the index: an entry with val 5, one without val
    // and one with val 0 land at 5, 1 and 0. An entry landing on a used index replaces the former
    // one.
    ordinal_ = saturating_increment(ordinal_);
    CovBlock block = cov_block_of(fields);
    const auto found = palette_.find(index);
    kept_.change(found == palette_.end() ? 0 : kept_block_bytes(found->second), kept_block_bytes(block));
    palette_[index] = std::move(block);
}

void PaletteSax::keep_keyed(const std::string& name, KeyedEntry entry) {
    const auto found = keyed_.find(name);
    kept_.change(found == keyed_.end() ? 0 : kept_keyed_bytes(name, found->second.fields),
                 kept_keyed_bytes(name, entry.fields));
    keyed_[name] = std::move(entry);
}

std::map<std::uint64_t, CovBlock> PaletteSax::take_palette() {
    // Map order makes the numbering independent of document order: keys "b" and "a" without `val`
    // become 1 and 0. Invalid names are skipped and use up no ordinal.
    for (const auto& [name, entry] : keyed_) {
        if (entry.valid) store_entry(entry.fields);
    }
    keyed_.clear();
    return std::move(palette_);
}

// `size` must already have passed size_of, which keeps the product within 64 bits and the divisors
// in place_at_cursor nonzero. The initialisers of layer_ and volume_ read members declared before
// them, so the declaration order matters.
BlockIndicesSax::BlockIndicesSax(std::uint64_t list_index, Size size, RuntimeRegistry& registry,
                                 SparseBlockStore& store, std::unordered_map<std::uint64_t, PaletteSlot> slots)
    : list_index_(list_index),
      sx_(static_cast<std::uint64_t>(size.x)),
      sz_(static_cast<std::uint64_t>(size.z)),
      layer_(sx_ * sz_),
      volume_(layer_ * static_cast<std::uint64_t>(size.y)),
      registry_(registry),
      store_(store),
      slots_(std::move(slots)) {}

bool BlockIndicesSax::on_open(IndicesFrame& frame, IndicesFrame* parent) {
    const auto role_of = [](JsonKind kind) {
        if (kind == JsonKind::array) return IndicesRole::list;
        return kind == JsonKind::object ? IndicesRole::inline_block : IndicesRole::none;
    };
    // The list itself may be an array, a single object or, in on_scalar, a single scalar; it is
    // found by index because its ancestors have no role. It starts at depth 0.
    if (frame.index == list_index_) {
        frame.role = role_of(frame.kind);
        return true;
    }
    if (!parent) return true;
    if (parent->role == IndicesRole::list) {
        frame.depth = parent->depth + 1;
        if (frame.depth > kCovMaxListDepth) return fail("block_indices nesting exceeds limit");
        frame.role = role_of(frame.kind);
    } else if (parent->role == IndicesRole::inline_block) {
        record_block_container(parent->fields, parent->member);
    }
    return true;
}

bool BlockIndicesSax::on_scalar(const CovScalar& scalar, std::uint64_t index, IndicesFrame* parent) {
    if (index == list_index_) {
        place_index(scalar);
    } else if (parent && parent->role == IndicesRole::list) {
        // A list at depth 128 may open but not hold anything: its elements would be at 129, which
        // on_open refuses for containers too.
        if (parent->depth + 1 > kCovMaxListDepth) return fail("block_indices nesting exceeds limit");
        place_index(scalar);
    } else if (parent && parent->role == IndicesRole::inline_block) {
        record_block_field(parent->fields, parent->member, scalar);
    }
    return true;
}

bool BlockIndicesSax::on_close(IndicesFrame& frame) {
    if (frame.role == IndicesRole::inline_block && frame.kind == JsonKind::object) place_inline_block(frame.fields);
    return true;
}

void BlockIndicesSax::place_index(const CovScalar& scalar) {
    const auto value = scalar_to_int64(scalar);
    if (value) {
        // Negative indices are looked up by their 64-bit pattern, the same conversion store_entry
        // applies to a negative `val`, so -2 in the list finds an entry whose val is -2.
        const auto slot = slots_.find(static_cast<std::uint64_t>(*value));
        // Each position counts once: references past the volume name no cell.
        if (slot != slots_.end() && slot->second.non_air && cursor_ < volume_) {
            ++non_air_count_;
            if (*value != -1) {
                if (!slot->second.runtime_id) slot->second.runtime_id = resolve_cov_block(registry_, slot->second.block);
                place_at_cursor(*slot->second.runtime_id);
            }
        }
    }
    // Advances for unusable, unknown and air values too, since a position follows from the count
    // of elements before it.
    cursor_ = saturating_increment(cursor_);
}

void BlockIndicesSax::place_inline_block(const BlockFields& fields) {
    const CovBlock block = cov_block_of(fields);
    if (!is_air_block_name(block.name) && cursor_ < volume_) {
        ++non_air_count_;
        place_at_cursor(resolve_cov_block(registry_, block));
    }
    cursor_ = saturating_increment(cursor_);
}

void BlockIndicesSax::place_at_cursor(std::uint32_t runtime_id) {
    if (cursor_ >= volume_) return;
    // Inverts cursor = x + sx * (z + sz * y). With sizes x 4, y 3, z 2 a layer is 8 cells, and
    // cursor 22 gives x = 22 % 4 = 2, y = 22 / 8 = 2 and z = (22 / 4) % 2 = 1.
    store_.set_block(BlockPos{static_cast<std::int32_t>(cursor_ % sx_), static_cast<std::int32_t>(cursor_ / layer_),
                              static_cast<std::int32_t>((cursor_ / sx_) % sz_)},
                     runtime_id);
}

}  // namespace korvel
