// Resolution of Java-edition block-state texts that match no asset entry
// exactly: first the text completed with its block's default values; else
// candidates of the same block name ranked by how well their properties agree
// with the text, then by conversion rank and identifier.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "blocks/runtime_registry.hpp"

namespace korvel {
namespace {

// How well one candidate fits a request. Java candidates and legacy entries are scored in the same
// form and compared by is_better; a candidate without a known conversion rank keeps
// kUnrankedOrder.
struct Score {
    std::size_t matches = 0;
    std::size_t mismatches = 0;
    std::uint64_t rank = kUnrankedOrder;
    std::uint32_t runtime_id = 0;
};

// More matches, then fewer mismatches, then a smaller rank, then a smaller identifier.
bool is_better(const Score& candidate, const Score& best) {
    // Matches outweigh everything else: 2 matches with 3 mismatches beat 1 match with none. The
    // last test separates any two different identifiers, so the winner does not depend on the
    // order in which candidates are visited.
    if (candidate.matches != best.matches) return candidate.matches > best.matches;
    if (candidate.mismatches != best.mismatches) return candidate.mismatches < best.mismatches;
    if (candidate.rank != best.rank) return candidate.rank < best.rank;
    return candidate.runtime_id < best.runtime_id;
}

// Compares as numbers when both values parse as numbers and ignores letter case when neither does.
// A number never matches a value that is not one.
bool java_values_match(std::string_view candidate_value, std::string_view requested_value) {
    const auto candidate_number = parse_state_number(candidate_value);
    const auto requested_number = parse_state_number(requested_value);
    if (candidate_number) return requested_number && *requested_number == *candidate_number;
    if (requested_number) return false;
    return equals_ignore_case(candidate_value, requested_value);
}

// Adds to the score instead of resetting it, so the caller can put in mismatches counted
// beforehand. Keys are compared in both directions: for a request of facing=north, half=top and a
// candidate with facing=north, half=bottom, open=false, this adds 1 match and 2 mismatches, one
// for half and one for open.
void count_java_properties(const std::vector<StatePropertyView>& requested, const JavaCandidate& candidate,
                           Score& score) {
    for (const auto& [key, value] : requested) {
        const StatePropertyView* own = nullptr;
        for (const auto& property : candidate.properties) {
            if (property.first == key) {
                own = &property;
                break;
            }
        }
        if (own != nullptr && java_values_match(own->second, value)) {
            ++score.matches;
        } else {
            ++score.mismatches;
        }
    }
    for (const auto& property : candidate.properties) {
        bool requested_key = false;
        for (const auto& pair : requested) requested_key = requested_key || pair.first == property.first;
        if (!requested_key) ++score.mismatches;
    }
}

// The requested properties whose key some candidate has; the others mismatch
// every candidate alike, so comparing them cannot change the ranking.
std::vector<StatePropertyView> keys_some_candidate_has(const std::vector<StatePropertyView>& requested,
                                                       const std::unordered_set<std::string_view>& known_keys) {
    std::vector<StatePropertyView> kept;
    for (const auto& pair : requested) {
        if (known_keys.count(pair.first) != 0) kept.push_back(pair);
    }
    return kept;
}

}  // namespace

// Reads "key:value" pieces separated by commas, with or without braces around them. Only the first
// colon of a piece splits it, so "{a:1,b:x:y}" gives a = "1" and b = "x:y". Pieces without a colon
// are skipped, the first of two equal keys is kept, and spaces or quotes stay part of the text.
std::unordered_map<std::string, std::string> parse_legacy_state_map(std::string_view text) {
    if (text.size() > 1 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
    std::unordered_map<std::string, std::string> map;
    std::size_t start = 0;
    // start may equal the size, which gives one last empty piece, as after a trailing comma; the
    // step past the end then stops the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = text.substr(start, comma - start);
        const std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos) {
            map.emplace(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
        }
        start = comma + 1;
    }
    return map;
}

// Looks the rank up once and stores it in the candidate, the unranked result included. A rank
// stored this way does not follow later changes to conversion_orders. resolve_runtime_id gets here
// under a shared lock, so two threads may work out the same candidate's rank at once; both read
// the same map.
std::uint64_t RuntimeRegistry::conversion_order_of(const JavaCandidate& candidate) const {
    if (const auto cached = candidate.cached_order()) return *cached;
    const auto found = conversion_orders.find(conversion_order_key(candidate.text));
    const std::uint64_t order = found == conversion_orders.end() ? kUnrankedOrder : found->second;
    candidate.store_order(order);
    return order;
}

// Scores every candidate and keeps the best, so the result is empty only when there are no
// candidates, even if no property agrees. It takes no lock itself; resolve_runtime_id already
// holds one when it calls this.
std::optional<std::uint32_t> RuntimeRegistry::resolve_best_java_candidate(
    const std::vector<StatePropertyView>& requested, const std::vector<JavaCandidate>& candidates) const {
    // The views point into the candidates' own property texts, so the candidates must stay
    // unchanged while this set is in use.
    std::unordered_set<std::string_view> known_keys;
    for (const JavaCandidate& candidate : candidates) {
        for (const auto& property : candidate.properties) known_keys.insert(property.first);
    }
    const std::vector<StatePropertyView> comparable = keys_some_candidate_has(requested, known_keys);
    const std::size_t unmatched_everywhere = requested.size() - comparable.size();
    std::optional<Score> best;
    for (const JavaCandidate& candidate : candidates) {
        Score score;
        score.runtime_id = candidate.runtime_id;
        score.rank = conversion_order_of(candidate);
        // Puts back the keys dropped from the comparison, so the score is the same as for the full
        // request. With 3 requested keys of which 1 is unknown to all candidates, every score
        // starts at 1 mismatch.
        score.mismatches = unmatched_everywhere;
        count_java_properties(comparable, candidate, score);
        if (!best || is_better(score, *best)) best = score;
    }
    if (!best) return std::nullopt;
    return best->runtime_id;
}

// Players leave properties out: a partial state means the block's default
// for each of them. Properties the block does not have are left out too.
std::optional<std::string> RuntimeRegistry::text_with_java_defaults(
    std::string_view block_name, const std::vector<StatePropertyView>& requested) const {
    const auto defaults = java_default_states.find(block_name);
    if (defaults == java_default_states.end()) return std::nullopt;
    std::string completed(block_name);
    char separator = '[';
    // The walk follows the default state, so its keys and their order shape the result and a
    // requested key it lacks is dropped. With defaults facing=north, half=bottom and a request of
    // half=top, the text ends in [facing=north,half=top]. The pair is a copy, so replacing the
    // value leaves the split properties alone.
    for (auto [key, value] : split_state_properties(defaults->second)) {
        for (const auto& [asked_key, asked_value] : requested) {
            if (asked_key == key) value = asked_value;
        }
        completed.append(1, separator).append(key).append(1, '=').append(to_lower_ascii(value));
        separator = ',';
    }
    // The separator doubles as a flag: it is still '[' when no property was written, and then no
    // bracket may be closed.
    if (separator == ',') completed += ']';
    return completed;
}

// The strict lookup: it takes the text as written or completed with defaults, but never falls back
// to a nearest candidate. The block name and the requested properties are views into the canonical
// text, which therefore has to outlive them.
std::optional<std::uint32_t> RuntimeRegistry::find_completed_java_runtime_id(std::string_view text) const {
    const std::string canonical = canonical_state_text(text);
    const std::string_view block_name = std::string_view(canonical).substr(0, canonical.find('['));
    const std::vector<StatePropertyView> requested = split_state_properties(canonical);
    std::shared_lock lock(mutex);
    if (const auto found = java_state_ids.find(canonical); found != java_state_ids.end()) return found->second;
    if (const auto found = java_ids.find(canonical); found != java_ids.end()) return found->second;
    const auto defaults = java_default_states.find(block_name);
    if (defaults == java_default_states.end()) return std::nullopt;
    const std::vector<StatePropertyView> own = split_state_properties(defaults->second);
    // text_with_java_defaults would silently drop a property the block does not have and could
    // then find some other state, so such a request is turned away first.
    for (const auto& asked : requested) {
        const auto is_asked = [&](const StatePropertyView& property) { return property.first == asked.first; };
        if (std::none_of(own.begin(), own.end(), is_asked)) return std::nullopt;
    }
    const std::optional<std::string> completed = text_with_java_defaults(block_name, requested);
    if (!completed) return std::nullopt;
    if (const auto found = java_state_ids.find(*completed); found != java_state_ids.end()) return found->second;
    if (const auto found = java_ids.find(*completed); found != java_ids.end()) return found->second;
    return std::nullopt;
}

// Does for legacy entries what resolve_best_java_candidate does for Java ones, on maps parsed from
// each entry's text. The caller has to hold the lock, as resolve_runtime_id does.
std::optional<std::uint32_t> RuntimeRegistry::resolve_best_legacy_state(std::string_view block_name,
                                                                        std::string_view canonical_text) const {
    const auto by_name = legacy_state_ids.find(block_name);
    if (by_name == legacy_state_ids.end()) return std::nullopt;
    auto wanted = parse_state_property_map(canonical_text);
    std::vector<std::unordered_map<std::string, std::string>> offers;
    std::unordered_set<std::string> known_keys;
    offers.reserve(by_name->second.size());
    for (const auto& entry : by_name->second) {
        offers.push_back(parse_legacy_state_map(entry.first));
        for (const auto& offered : offers.back()) known_keys.insert(offered.first);
    }
    // A key no entry offers mismatches every entry alike: counted once, never compared.
    const std::size_t unmatched_everywhere = std::erase_if(wanted, [&](const auto& pair) { return !known_keys.count(pair.first); });
    const auto orders = legacy_state_orders.find(block_name);
    std::optional<Score> best;
    std::size_t offer_index = 0;
    for (const auto& [legacy_text, id] : by_name->second) {
        // offers was filled by walking the same map, so position alone pairs each parsed entry
        // with its text. This holds only while the map is not changed between the two loops.
        const auto& offered = offers[offer_index++];
        Score score;
        score.runtime_id = id;
        score.mismatches = unmatched_everywhere;
        for (const auto& [key, value] : wanted) {
            const auto own = offered.find(key);
            const bool same = own != offered.end() && normalize_state_value(own->second) == normalize_state_value(value);
            ++(same ? score.matches : score.mismatches);
        }
        // Properties the entry has beyond the request count against it. For wanted keys a, b, z,
        // where no entry offers z, an entry with an equal a, a different b and an extra c gets 1
        // match and 3 mismatches: z, b and c.
        for (const auto& entry : offered) score.mismatches += wanted.count(entry.first) == 0 ? 1 : 0;
        if (orders != legacy_state_orders.end()) {
            // Ranks are looked up by the entry's text exactly as filed, not by a canonical form;
            // without one the score stays unranked.
            if (const auto rank = orders->second.find(legacy_text); rank != orders->second.end()) score.rank = rank->second;
        }
        if (!best || is_better(score, *best)) best = score;
    }
    if (!best) return std::nullopt;
    return best->runtime_id;
}

// Tries the most exact source first: the text itself, the text completed with defaults, the
// nearest Java candidate, and last the nearest legacy entry. Wherever both are consulted,
// java_state_ids goes before java_ids. The lock is taken once the text has been split and is held
// to the end, which covers the helpers called from here.
std::optional<std::uint32_t> RuntimeRegistry::resolve_runtime_id(std::string_view text) const {
    const std::string canonical = canonical_state_text(text);
    const std::string_view block_name = std::string_view(canonical).substr(0, canonical.find('['));
    const std::vector<StatePropertyView> requested = split_state_properties(canonical);

    std::shared_lock lock(mutex);
    // For a bare block name the block's default identifier goes ahead of java_ids, but not ahead
    // of an exact entry in java_state_ids.
    if (requested.empty()) {
        if (const auto found = java_state_ids.find(canonical); found != java_state_ids.end()) return found->second;
        if (const auto found = java_default_ids.find(block_name); found != java_default_ids.end()) return found->second;
    }
    if (const auto found = java_state_ids.find(canonical); found != java_state_ids.end()) return found->second;
    if (const auto found = java_ids.find(canonical); found != java_ids.end()) return found->second;
    // The completed text is looked up exactly; when a value is none the block
    // has, the nearest candidate is searched for it, so that the defaults
    // still decide what the text leaves open.
    const std::optional<std::string> completed = text_with_java_defaults(block_name, requested);
    if (completed) {
        if (const auto found = java_state_ids.find(*completed); found != java_state_ids.end()) return found->second;
        if (const auto found = java_ids.find(*completed); found != java_ids.end()) return found->second;
    }
    const TextKeyMap<std::vector<JavaCandidate>>& by_name = java_candidates_by_name();
    // Once a name has candidates, the search below always yields one of them, so legacy entries
    // are used only for names without any.
    if (const auto candidates = by_name.find(block_name); candidates != by_name.end() && !candidates->second.empty()) {
        // Ranking the completed text makes defaults count as requested values and leaves out
        // properties the block lacks. The split views point into completed, which lives until the
        // return. Without known defaults the request is ranked as it was given.
        return resolve_best_java_candidate(completed ? split_state_properties(*completed) : requested,
                                           candidates->second);
    }
    return resolve_best_legacy_state(block_name, canonical);
}

}  // namespace korvel
