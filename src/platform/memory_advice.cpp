/*
 * Turns buffer ranges into madvise calls whose results are ignored, since the buffer works the
 * same without them. Huge page advice is rounded inward to whole 2 MiB blocks, while prefaulting
 * is rounded outward to the page that holds the first byte.
 */
#include "platform/memory_advice.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <system_error>

namespace korvel::platform {

namespace {
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
constexpr std::size_t kBackgroundPrefaultFrom = std::size_t{8} << 20;

// Only the whole huge pages inside the buffer.
void advise_whole_huge_pages(const void* data, std::size_t bytes, int advice) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // A buffer from 3 MiB to 9 MiB gives first 4 MiB and last 8 MiB. Memory outside the buffer
    // must stay out, because MADV_DONTNEED would discard a neighbour's data.
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
    if (first >= last) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
    advise_whole_huge_pages(data, bytes, MADV_HUGEPAGE);
}

void release_huge_pages(const void* data, std::size_t bytes) noexcept {
    advise_whole_huge_pages(data, bytes, MADV_NOHUGEPAGE);
    advise_whole_huge_pages(data, bytes, MADV_DONTNEED);
}

void populate_for_write(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // madvise needs a page-aligned start; touching the bytes before the buffer is harmless, as
    // populating keeps contents.
    const std::uintptr_t first = start & ~std::uintptr_t{4095};
    if (bytes == 0) return;
    (void)::madvise(reinterpret_cast<void*>(first), start + bytes - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

BackgroundPrefault::BackgroundPrefault(const void* data, std::size_t bytes) noexcept {
    if (bytes < kBackgroundPrefaultFrom) return;
    try {
        thread_ = std::thread([data, bytes] { populate_for_write(data, bytes); });
    } catch (const std::system_error&) {
        // The owner takes the faults itself.
    }
}

BackgroundPrefault::~BackgroundPrefault() {
    // Destroying a joinable std::thread would terminate the process.
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvel::platform
