/*
 * Reads the unscrambled spool in one forward pass: block table, property table, then commands,
 * each led by its count. Tables keep only where their texts lie; a resolver fetches a text pair
 * when a command first needs it and remembers the identifier. One budget account is shared by the
 * tables, the command list and the resolver, in that order, so each gets what the earlier ones
 * left. While commands are read, the bounds and the non-air count grow, and from them come the
 * origin and extent. Errors are thrown, and no partial payload is returned.
 */
#include "formats/command_streams/tibi_payload.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "core/saturating.hpp"
#include "formats/command_streams/tibi_block_text.hpp"
#include "formats/command_streams/tibi_spool.hpp"
#include "platform/memory_advice.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kTibiMaxTableEntries = 4000000;
constexpr std::uint64_t kInitialAccount = 262144;
constexpr std::uint64_t kCacheEntryCharge = 64;
constexpr std::uint64_t kMaxCacheEntries = 65536;

class BudgetAccount {
public:
    explicit BudgetAccount(std::uint64_t budget) : budget_(budget) {}

    // Dividing first shows whether count * size would wrap, which could make a huge request look
    // small. The amount is booked only after both checks pass, so a failed charge leaves the
    // account as it was.
    void charge(std::uint64_t count, std::uint64_t size, const std::string& label) {
        if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size) {
            throw std::runtime_error(label + " allocation size overflows");
        }
        if (count * size > left()) throw std::runtime_error(label + " exceeds TIBI soft_memory_budget");
        account_ += count * size;
    }
    // Yields zero rather than wrapping when the budget is below the initial 262144 bytes already
    // booked.
    std::uint64_t left() const { return budget_ > account_ ? budget_ - account_ : 0; }
    void add(std::uint64_t bytes) { account_ += bytes; }

private:
    std::uint64_t budget_;
    std::uint64_t account_ = kInitialAccount;
};

// Each record is a varint line value, which is read only to move past it, and then an entry whose
// position in the list is the index commands use.
std::vector<TibiTableEntry> read_table(TibiSpoolReader& spool, std::uint64_t decoded_length, BudgetAccount& account,
                                       const std::string& name) {
    const std::uint64_t count = spool.read_tibi_varint("TIBI " + name + " table count");
    // A varint takes at least one byte, so a table cannot have more records than the payload has
    // bytes. Testing this before the reservation keeps a short file from claiming a large table.
    if (count > kTibiMaxTableEntries || count > decoded_length) {
        throw std::runtime_error("TIBI " + name + " table count is invalid or exceeds limit");
    }
    account.charge(count, sizeof(TibiTableEntry), "TIBI " + name + " table");
    std::vector<TibiTableEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        (void)spool.read_tibi_varint("TIBI " + name + " table line #" + number);
        entries.push_back(spool.read_tibi_table_entry("TIBI " + name + " table entry #" + number));
    }
    return entries;
}

// Varints are unsigned, so accepted coordinates run from 0 to 2147483647; the command number
// appears in the message.
std::int32_t tibi_coordinate(std::uint64_t value, std::uint64_t i, const char* name) {
    if (value > kInt32Max) {
        throw std::runtime_error("TIBI command #" + std::to_string(i) + " " + name + " coordinate exceeds int32");
    }
    return static_cast<std::int32_t>(value);
}

// Both ends are inclusive, hence the + 1: 0 to 2147483646 gives 2147483647, the largest size that
// fits, and one more is refused. The difference is taken in 64 bits so that it cannot overflow.
std::int32_t tibi_extent(std::int32_t minimum, std::int32_t maximum) {
    const std::int64_t difference = std::int64_t{maximum} - minimum;
    if (difference > 2147483646) throw std::runtime_error("TIBI dimensions exceed int32");
    return static_cast<std::int32_t>(difference + 1);
}

// Inclusive length whichever corner is larger: 7 and 3 give 5.
std::uint64_t span_of(std::int32_t a, std::int32_t b) {
    return static_cast<std::uint64_t>(std::max(a, b)) - static_cast<std::uint64_t>(std::min(a, b)) + 1;
}

// Resolves (block, property) pairs through a bounded cache, reading texts
// from the spool only on a miss. When every pair fits the cache it is a
// table indexed by the pair, which spares a hash probe per command.
class PairResolver {
public:
    PairResolver(const std::filesystem::path& spool_file, BudgetAccount& account, const RuntimeRegistry& registry,
                 std::uint64_t block_count, std::uint64_t property_count)
        : texts_(spool_file), registry_(registry), property_count_(property_count) {
        // The order of these steps matters: the entry limit comes from what is left, its cost is
        // booked, and the text limit is a quarter of the remainder. With 262144 bytes left, the
        // limit is 2048 entries, 131072 bytes are booked and one pair of texts may take 32768.
        entry_limit_ = std::min(account.left() / 128, kMaxCacheEntries);
        account.add(kCacheEntryCharge * entry_limit_);
        text_budget_ = account.left() / 4;
        // Comparing with a quotient avoids overflowing the product. With 2048 entries and 10
        // properties, up to 204 blocks use the dense table. Larger sets leave it empty, which is
        // how resolve() knows to use the hash map.
        if (property_count != 0 && block_count <= entry_limit_ / property_count) {
            dense_.assign(static_cast<std::size_t>(block_count * property_count), kUnresolved);
        } else if (entry_limit_ != 0) {
            cache_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry_limit_, 1024)));
        }
    }

    std::uint32_t resolve(std::uint64_t i, const TibiTableEntry& block, const TibiTableEntry& property,
                          std::uint64_t block_index, std::uint64_t property_index) {
        if (!dense_.empty()) {
            // Row per block, column per property: with 3 properties, pair (2, 1) is slot 7. The
            // caller must have checked both indexes against their tables.
            std::uint32_t& slot = dense_[static_cast<std::size_t>(block_index * property_count_ + property_index)];
            if (slot == kUnresolved) slot = resolve_text(i, block, property);
            return slot;
        }
        // Table counts are at most 4,000,000, so each index fits in 32 bits and no two pairs share
        // a key.
        const std::uint64_t key = (block_index << 32) + property_index;
        if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
        const std::uint32_t id = resolve_text(i, block, property);
        // Nothing is evicted: once the map is full, further new pairs are read from the spool each
        // time they occur.
        if (cache_.size() < entry_limit_) cache_.emplace(key, id);
        return id;
    }

private:
    static constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;

    std::uint32_t resolve_text(std::uint64_t i, const TibiTableEntry& block, const TibiTableEntry& property) {
        // Checked before any text is read; the sum is widened so two large lengths cannot wrap.
        if (std::uint64_t{block.length} + property.length > text_budget_) {
            throw std::runtime_error("TIBI command #" + std::to_string(i) + " block/property text exceeds soft_memory_budget");
        }
        // Both texts land in one reused buffer, block first, and are separated again by the
        // block's length. The views passed on are valid only until the next call clears it.
        text_.clear();
        texts_.read_tibi_table_text(block, text_, "block");
        texts_.read_tibi_table_text(property, text_, "property");
        const std::string_view all(text_);
        return resolve_tibi_block(all.substr(0, block.length), all.substr(block.length), registry_);
    }

    TibiTableTextReader texts_;
    const RuntimeRegistry& registry_;
    std::uint64_t property_count_;
    std::uint64_t entry_limit_ = 0;
    std::uint64_t text_budget_ = 0;
    std::vector<std::uint32_t> dense_;
    std::unordered_map<std::uint64_t, std::uint32_t> cache_;
    std::string text_;
};

}  // namespace

// The decoded length includes the header and must be at least 15, or the subtraction below wraps.
TibiPayload parse_tibi_payload(const std::filesystem::path& spool_file, std::uint64_t decoded_length,
                               std::uint64_t soft_memory_budget, const RuntimeRegistry& registry) {
    BudgetAccount account(soft_memory_budget);
    TibiSpoolReader spool(spool_file, decoded_length - kTibiHeaderBytes);
    const std::vector<TibiTableEntry> blocks = read_table(spool, decoded_length, account, "block");
    const std::vector<TibiTableEntry> properties = read_table(spool, decoded_length, account, "property");
    const std::uint64_t count = spool.read_tibi_varint("TIBI command count");
    if (count > kTibiMaxTableEntries || count > decoded_length) {
        throw std::runtime_error("TIBI command count is invalid or exceeds limit");
    }
    account.charge(count, sizeof(TibiCommand), "TIBI command table");
    TibiPayload payload;
    // Exactly count commands are appended, so the list never reallocates and the address given to
    // the prefault helper stays valid during the loop.
    payload.commands.reserve(static_cast<std::size_t>(count));
    // Faulting a list of millions of commands costs more than parsing them:
    // huge pages, faulted by a helper thread ahead of the parse.
    platform::advise_huge_pages(payload.commands.data(), payload.commands.capacity() * sizeof(TibiCommand));
    const platform::BackgroundPrefault prefault(payload.commands.data(), payload.commands.capacity() * sizeof(TibiCommand));
    PairResolver resolver(spool_file, account, registry, blocks.size(), properties.size());
    BlockPos min = kEmptyBoundsMin;
    BlockPos max = kEmptyBoundsMax;
    bool placing = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Labels are passed as callables so that the loop need not build a string for every field
        // of every command.
        const auto labelled = [i](const char* what) { return [i, what] { return "TIBI command #" + std::to_string(i) + what; }; };
        const auto fixed = [](const char* label) { return [label] { return std::string(label); }; };
        TibiCommand command;
        command.type = spool.read_varint(labelled(" type"));
        const std::uint64_t block_index = spool.read_varint(labelled(" block index"));
        command.x = tibi_coordinate(spool.read_varint(fixed("TIBI command x")), i, "x");
        command.y = tibi_coordinate(spool.read_varint(fixed("TIBI command y")), i, "y");
        command.z = tibi_coordinate(spool.read_varint(fixed("TIBI command z")), i, "z");
        // Only a fill stores a second corner. It is kept as read, not added to the first, and may
        // be smaller on any axis. Other types repeat the first corner, so a setblock is a box of
        // one cell.
        if (command.type == 1) {
            command.x2 = tibi_coordinate(spool.read_varint(fixed("TIBI fill dx")), i, "dx");
            command.y2 = tibi_coordinate(spool.read_varint(fixed("TIBI fill dy")), i, "dy");
            command.z2 = tibi_coordinate(spool.read_varint(fixed("TIBI fill dz")), i, "dz");
        } else {
            command.x2 = command.x;
            command.y2 = command.y;
            command.z2 = command.z;
        }
        const std::uint64_t property_index = spool.read_varint(labelled(" property index"));
        // Must precede the resolver call, which uses both indexes unchecked.
        if (block_index >= blocks.size() || property_index >= properties.size()) {
            throw std::runtime_error("TIBI command #" + std::to_string(i) + " references an out-of-range table index");
        }
        command.runtime_id = resolver.resolve(i, blocks[block_index], properties[property_index], block_index, property_index);
        // Other types stay in the list but affect neither bounds nor count. Air widens the bounds
        // without being counted.
        if (command.type == 0 || command.type == 1) {
            placing = true;
            grow_bounds(min, max, BlockPos{command.x, command.y, command.z});
            grow_bounds(min, max, BlockPos{command.x2, command.y2, command.z2});
            if (command.runtime_id != registry.air_runtime_id) {
                // Three spans of up to 2^31 can multiply to 2^93, so the product and the running
                // sum stop at the maximum instead of wrapping.
                const std::uint64_t blocks_placed =
                    saturating_multiply(saturating_multiply(span_of(command.x, command.x2), span_of(command.y, command.y2)),
                                   span_of(command.z, command.z2));
                payload.non_air_count = saturating_add(payload.non_air_count, blocks_placed);
            }
        }
        payload.commands.push_back(command);
    }
    // Without a placing command the bounds still hold their empty start values, from which no
    // extent can be derived.
    if (!placing) throw std::runtime_error("TIBI has no setblock or fill commands");
    payload.origin = min;
    payload.extent = Size{tibi_extent(min.x, max.x), tibi_extent(min.y, max.y), tibi_extent(min.z, max.z)};
    // Fills may overlap, and the sum of their volumes with them: the cells
    // they fill are never more than the structure holds.
    payload.non_air_count =
        std::min(payload.non_air_count, static_cast<std::uint64_t>(saturating_volume(payload.extent)));
    return payload;
}

}  // namespace korvel
