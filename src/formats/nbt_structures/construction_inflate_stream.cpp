/*
 * Fixes the inflated size limit when the buffer is built and translates the zlib wrapper's
 * exceptions at the points where they surface: construction, restart and refill. A restart stores
 * the new label before it touches the inflater, so later errors name the range now being read, and
 * it passes no new limit.
 */
#include "formats/nbt_structures/construction_inflate_stream.hpp"

#include <algorithm>
#include <stdexcept>

namespace korvel {
namespace {

constexpr std::size_t kStep = 64 * 1024;

// budget_bound only picks the wording of the size error. A failed read and a truncated stream both
// leave the switch and share the last message.
std::string failure_ending(const zlib::inflate_failure& failure, bool budget_bound) {
    const std::string offset = std::to_string(failure.compressed_offset);
    switch (failure.failure) {
        case zlib::inflate_failure::kind::too_large:
            return budget_bound ? " inflated size exceeds soft_memory_budget" : " inflated size exceeds 2 GiB";
        case zlib::inflate_failure::kind::corrupt:
            return " inflate failed at compressed offset " + offset + ": " +
                   (failure.zlib_message.empty() ? std::to_string(failure.code) : failure.zlib_message);
        // The source gave out before the compressed stream ended.
        case zlib::inflate_failure::kind::read_failed:
        case zlib::inflate_failure::kind::truncated: break;
    }
    return " compressed payload is truncated at offset " + offset;
}

}  // namespace

// The smaller limit wins: a 1 GiB budget sets budget_bound_, while exactly 2 GiB does not. The
// function try block is what catches exceptions from the base constructor, and its handler must
// use the parameter, as the members no longer exist there.
InflateStreamBuf::InflateStreamBuf(std::istream& source, const std::string& label, int window_bits,
                                   std::uint64_t budget) try
    : zlib::inflate_streambuf(source, kStep, window_bits, zlib::inflate_cap{std::min(budget, kConstructionMaxInflated)}),
      label_(label),
      budget_bound_(budget < kConstructionMaxInflated) {
} catch (const zlib::zlib_error&) {
    throw std::runtime_error(label + " inflate initialization failed");
}

void InflateStreamBuf::restart(const std::string& label, int window_bits) {
    label_ = label;
    try {
        zlib::inflate_streambuf::restart(window_bits);
    } catch (const zlib::zlib_error&) {
        throw std::runtime_error(label + " inflate initialization failed");
    }
}

InflateStreamBuf::int_type InflateStreamBuf::underflow() {
    try {
        return zlib::inflate_streambuf::underflow();
    } catch (const zlib::inflate_failure& failure) {
        throw std::runtime_error(label_ + failure_ending(failure, budget_bound_));
    }
}

}  // namespace korvel
