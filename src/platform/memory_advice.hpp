#pragma once
// Hints to the kernel about how large buffers will be used.
#include <cstddef>

namespace korvel::platform {

// Asks for huge pages behind a large buffer that is about to be filled, so
// that filling it faults once per 2 MiB instead of once per 4 KiB. Only a
// hint: where the system ignores it nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace korvel::platform
