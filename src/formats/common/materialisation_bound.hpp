#pragma once
// The most subchunks one chunk request of a box-keeping reader may create:
// 32,768 subchunks of two 4,096-entry layers are 1 GiB. A script line can
// describe far more (a fill 2^31 blocks tall), so requests count what they
// create and fail past this instead of exhausting memory. Writers and the
// world pipeline ask for batches well below it at the default budget.
#include <cstddef>

namespace korvel {

inline constexpr std::size_t kMaxSubchunksPerRequest = 32768;

class SubchunkAllowance {
public:
    // Reserves `count` more subchunks; false, reserving nothing, when the
    // request would pass the bound. Asked before creating, so a request that
    // fails allocates nothing more.
    bool take(std::size_t count = 1) {
        if (count > kMaxSubchunksPerRequest - created_) return false;
        created_ += count;
        return true;
    }

private:
    std::size_t created_ = 0;
};

}  // namespace korvel
