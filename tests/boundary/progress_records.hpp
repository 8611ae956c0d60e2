#pragma once
// A progress callback for the exports that records every report it is given.
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace korvel::testkit {

// (stage, done, total) of one report.
using Report = std::tuple<int, std::uint64_t, std::uint64_t>;

// The callback: `user_data` is the std::vector<Report> to append to.
inline void record_progress(void* user_data, std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
    static_cast<std::vector<Report>*>(user_data)->emplace_back(stage, done, total);
}

// The stages whose first report has done other than 0, in order of appearance.
inline std::vector<int> stages_not_starting_at_zero(const std::vector<Report>& reports) {
    std::set<int> seen;
    std::vector<int> late;
    for (const auto& [stage, done, total] : reports) {
        if (seen.insert(stage).second && done != 0) late.push_back(stage);
    }
    return late;
}

}  // namespace korvel::testkit
