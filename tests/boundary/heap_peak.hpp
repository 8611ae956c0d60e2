#pragma once
// The most heap a call takes beyond what was taken when it began, counted
// through this test program's own operator new and delete (every thread's):
// for the tests that a call's memory stays within its budget.
#include <cstdint>

namespace korvel::testkit {

class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // The most taken at once since construction, less what was taken then.
    std::uint64_t bytes() const;

private:
    std::int64_t start_;
};

}  // namespace korvel::testkit
