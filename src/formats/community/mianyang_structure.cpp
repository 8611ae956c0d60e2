/*
 * Loads the three JSON versions into the store and hands the fourth to read_v4. Each public read
 * records its source, a path or a view of bytes, and read_source then empties the store and picks
 * a reader by id. A JSON read opens the source anew for each pass, and each pass relies on what
 * the earlier ones found: names and chunks first, then the entry count and box, then placement
 * within that box. If the chunks met or the entries counted disagree between passes, the read
 * throws MianYangFileChanged.
 */
#include "formats/community/mianyang_structure.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/format_ids.hpp"
#include "core/int32_range.hpp"
#include "formats/common/json_token_window.hpp"
#include "formats/community/inflate_input_stream.hpp"
#include "formats/community/mianyang_json_sax.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// In zlib's window-bits convention 15 means a zlib header and a window of up to 32 KiB.
constexpr int kZlibWindow = 15;

// Doubles without wrapping: a budget of 2^63 would double to 0, so anything above half the range
// becomes the maximum instead.
std::uint64_t twice(std::uint64_t budget) {
    return budget > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                    : budget * 2;
}

template <typename Handler>
void parse_json(std::istream& input, Handler& handler, std::uint64_t entry_limit) {
    // The parser pulls its characters through this buffer, which must outlive the stream built on
    // it. The bool that sax_parse returns is not examined, so a failure leaves here only as an
    // exception from the handler or the buffer.
    JsonTokenWindow limited(*input.rdbuf(), entry_limit);
    std::istream limited_input(&limited);
    nlohmann::json::sax_parse(limited_input, &handler, nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
}

}  // namespace

std::string_view MianYangStructure::name() const {
    switch (id_) {
        case kMianYangV1Id: return "MianYangV1";
        case kMianYangV2Id: return "MianYangV2";
        case kMianYangV3Id: return "MianYangV3";
        case kMianYangV4Id: return "MianYangV4";
        default: return "MianYang";
    }
}

Result<void> MianYangStructure::read(const std::filesystem::path& path) {
    path_ = path;
    // open_source prefers memory_ whenever it is set, so a view left by an earlier read_bytes has
    // to go.
    memory_.reset();
    return read_source();
}

Result<void> MianYangStructure::read_bytes(std::string_view bytes) {
    path_.clear();
    // Keeps a view, not a copy: the caller's bytes must stay alive until this returns, because
    // each pass copies them again.
    memory_ = bytes;
    return read_source();
}

Result<void> MianYangStructure::read_source() {
    store_.clear();
    store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget_));
    non_air_count_ = 0;
    switch (id_) {
        case kMianYangV1Id:
        case kMianYangV2Id: return read_json(false);
        case kMianYangV3Id: return read_json(true);
        case kMianYangV4Id: return read_v4();
        default: return make_error("MianYang reader 收到无效版本");
    }
}

std::unique_ptr<std::istream> MianYangStructure::open_source(const std::string& open_failure) const {
    if (memory_) return std::make_unique<std::istringstream>(std::string(*memory_), std::ios::binary);
    auto file = std::make_unique<std::ifstream>(path_, std::ios::binary);
    if (!*file) throw std::runtime_error(open_failure + platform::narrow_path_text(path_));
    return file;
}

Result<void> MianYangStructure::read_json(bool zlib) {
    return result_of_throwing("解析 " + std::string(name()) + " 失败: ", [&] { return read_json_passes(zlib); });
}

Result<void> MianYangStructure::read_json_passes(bool zlib) {
    const std::string n(name());
    const std::uint64_t entry_limit = twice(soft_memory_budget_);
    // Gives every pass a fresh stream at the first byte. The file is declared before the inflater
    // that reads from it, so it is destroyed after it.
    const auto run_pass = [&](auto& handler) {
        if (zlib) {
            const auto file = open_source("无法打开 MianYangV3 文件: ");
            // Two 64 KiB buffers: kept off the stack.
            const auto inflated = std::make_unique<InflateInputStream>(*file, kZlibWindow, "MianYangV3");
            parse_json(*inflated, handler, entry_limit);
        } else {
            const auto file = open_source("无法打开 MianYang JSON 文件: ");
            parse_json(*file, handler, entry_limit);
        }
    };

    MianYangDocument document;
    MianYangDiscoverySax discovery(n, document, effective_soft_memory_budget(soft_memory_budget_));
    run_pass(discovery);
    if (!document.root_is_object || document.chunks.empty() || document.names.empty()) {
        return make_error(n + " 缺少非空 chunkedBlocks/namespaces");
    }

    const auto run_entry_pass = [&](MianYangEntryPass& pass) {
        if (between_passes_) between_passes_();
        MianYangEntrySax entries(document, pass, entry_limit);
        run_pass(entries);
        if (pass.chunks_met() != document.chunks.size()) throw MianYangFileChanged(n);
        return pass.entry_count();
    };
    MianYangEntryPass bounds(n, document, registry_, store_, soft_memory_budget_, false);
    const std::uint64_t counted = run_entry_pass(bounds);
    // Tested before the box is used, since without entries there are no corners to measure.
    if (counted == 0) return make_error(n + " 没有方块");
    const MianYangBox box = bounds.box();
    // Widens before subtracting: corners at -2,000,000,000 and 2,000,000,000 lie 4,000,000,000
    // apart, more than an int32 holds.
    const auto span = [](std::int32_t low, std::int32_t high) { return std::int64_t{high} - low; };
    if (span(box.min.x, box.max.x) > kMaxBoundsSpan || span(box.min.y, box.max.y) > kMaxBoundsSpan ||
        span(box.min.z, box.max.z) > kMaxBoundsSpan) {
        return make_error(n + " 归一化尺寸溢出 int32");
    }
    // Both corners belong to the box, so low 3 and high 7 give 7 - 3 + 1 = 5 cells. The span check
    // above has to precede these narrowing casts.
    store_.base_size = Size{static_cast<std::int32_t>(span(box.min.x, box.max.x) + 1),
                            static_cast<std::int32_t>(span(box.min.y, box.max.y) + 1),
                            static_cast<std::int32_t>(span(box.min.z, box.max.z) + 1)};
    store_.size = store_.base_size;

    MianYangEntryPass placement(n, document, registry_, store_, soft_memory_budget_, true, box);
    if (run_entry_pass(placement) != counted) throw MianYangFileChanged(n);
    non_air_count_ = store_.non_air_count();
    return make_ok();
}

}  // namespace korvel
