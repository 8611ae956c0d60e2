#pragma once
// Inflates a zlib or gzip Construction range read from another stream, in
// 64 KiB steps, through the NBT library's strict inflater. Its failures become
// std::runtime_errors that begin with the caller's label; a range inflates to
// at most 2 GiB, and to at most the call's soft memory budget.
#include <cstdint>
#include <istream>
#include <string>

#include "nbt/io/izlibstream.hpp"

namespace korvel {

inline constexpr std::uint64_t kConstructionMaxInflated = std::uint64_t{1} << 31;

class InflateStreamBuf final : public zlib::inflate_streambuf {
public:
    // window_bits 15 for zlib, 31 for gzip; `budget` bounds each range's inflated bytes.
    InflateStreamBuf(std::istream& source, const std::string& label, int window_bits, std::uint64_t budget);
    // The next range of the same source, through the same buffers.
    void restart(const std::string& label, int window_bits);

protected:
    int_type underflow() override;

private:
    std::string label_;
    // The budget, not the 2 GiB bound, is what a range may not pass.
    bool budget_bound_;
};

}  // namespace korvel
