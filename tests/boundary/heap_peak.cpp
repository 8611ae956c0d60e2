/*
 * Replaces the global new and delete so that a HeapPeak can tell how far heap use rose above its
 * level at construction. Each form ends in taken or given_back, which keep live_bytes up to date,
 * while peak_bytes moves only during a watch. The counters belong to the whole process: other
 * threads are counted too, and only one HeapPeak should be alive at a time.
 */
#include "heap_peak.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// What every live allocation takes, always counted, so that memory freed
// while a peak is watched was counted when it was taken.
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
std::atomic<bool> watching{false};

// A failed exchange loads the current peak into the local variable, so the loop ends as soon as
// another thread has recorded a value at least as high.
void note_peak(std::int64_t live) {
    std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (live > peak && !peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void* taken(void* p) noexcept {
    if (p == nullptr) return nullptr;
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    // fetch_add returns the value before the addition, so size is added again to get the level
    // just reached.
    const std::int64_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    if (watching.load(std::memory_order_relaxed)) note_peak(live);
    return p;
}

void given_back(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be asked before the block is freed. It is the same figure that taken added,
    // so the two cancel out.
    live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

// malloc(0) may return null, which would look like a failed allocation, so one byte is asked for.
void* allocate(std::size_t size) noexcept { return taken(std::malloc(size == 0 ? 1 : size)); }

// Rounds up to whole multiples: 100 bytes at alignment 64 become 128, and 0 bytes become 64.
void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment.
    return taken(std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}

}  // namespace

// Every form of new and delete, so that arrays, aligned and no-throw forms are counted and freed alike.
void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = allocate_aligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = allocate_aligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
// Size and alignment arguments can be ignored throughout, because free also takes memory from
// aligned_alloc.
void operator delete(void* p) noexcept { given_back(p); }
void operator delete(void* p, std::size_t) noexcept { given_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete(void* p, std::align_val_t) noexcept { given_back(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { given_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete[](void* p) noexcept { given_back(p); }
void operator delete[](void* p, std::size_t) noexcept { given_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { given_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { given_back(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { given_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { given_back(p); }

namespace korvel::testkit {

HeapPeak::HeapPeak() : start_(live_bytes.load()) {
    // The peak is set back before watching starts, or a higher one from an earlier watch would
    // remain.
    peak_bytes.store(start_);
    watching.store(true);
}

HeapPeak::~HeapPeak() { watching.store(false); }

// Starting at 1000 bytes, rising to 1500 and falling to 900 gives 500.
std::uint64_t HeapPeak::bytes() const { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, peak_bytes.load() - start_)); }

}  // namespace korvel::testkit
