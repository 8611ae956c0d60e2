#pragma once
// Hints to the kernel about how large buffers will be used.
#include <cstddef>
#include <thread>

namespace korvel::platform {

// Asks for huge pages behind a large buffer that is about to be filled, so
// that filling it faults once per 2 MiB instead of once per 4 KiB. Only a
// hint: where the system ignores it nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;
// For such a buffer about to be freed: gives its whole huge pages back and
// takes the hint back. The allocator may place small blocks there later, and
// a huge page that holds one live block stays resident whole. The contents
// of those pages are lost.
void release_huge_pages(const void* data, std::size_t bytes) noexcept;

// Faults in the pages of a buffer about to be written, contents unchanged, so
// that a helper thread can take the faults while the owner fills the front.
// Only a hint: where the system lacks it nothing happens.
void populate_for_write(const void* data, std::size_t bytes) noexcept;

// Faults in a buffer on a thread of its own while the owner fills it from the
// front; joined when it ends, so the buffer must outlive it. Without a thread
// to spare, or for a small buffer, it does nothing.
class BackgroundPrefault {
public:
    BackgroundPrefault(const void* data, std::size_t bytes) noexcept;
    ~BackgroundPrefault();
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;

private:
    std::thread thread_;
};

}  // namespace korvel::platform
