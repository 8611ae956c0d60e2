#include "platform/memory_advice.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace korvel::platform {

namespace {
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
}

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
    // Only the whole huge pages inside the buffer.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
    if (first >= last) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace korvel::platform
