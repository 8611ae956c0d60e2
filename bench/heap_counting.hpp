#pragma once
// Counts every heap allocation of the program through operator new, so that a
// read's peak shows beside the store it builds. Include in one file of a
// benchmark program only: it replaces the program's operator new and delete.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace korvel::bench {

// Heap bytes held through operator new, now and at their peak since the last reset.
inline std::atomic<std::int64_t> live_bytes{0};
inline std::atomic<std::int64_t> peak_bytes{0};

inline void count_allocation(std::int64_t bytes) {
    const std::int64_t now = live_bytes.fetch_add(bytes) + bytes;
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

inline double mib(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace korvel::bench

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    korvel::bench::count_allocation(static_cast<std::int64_t>(malloc_usable_size(memory)));
    return memory;
}
void operator delete(void* memory) noexcept {
    if (memory == nullptr) return;
    korvel::bench::count_allocation(-static_cast<std::int64_t>(malloc_usable_size(memory)));
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
