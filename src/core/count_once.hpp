#pragma once
// A count taken when first asked and kept until forgotten, for structures
// whose count costs a pass over their data; several threads may ask at once.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/result.hpp"

namespace korvel {

class CountOnce {
public:
    // The kept count, or the one `count` (returning a Result of uint64)
    // takes now; a failure is returned and nothing kept.
    template <typename Count>
    Result<std::size_t> get(Count&& count) const {
        const std::lock_guard lock(mutex_);
        if (!value_) {
            Result<std::uint64_t> counted = count();
            if (!counted.ok) return forward_error<std::size_t>(counted);
            value_ = counted.value;
        }
        return make_value(static_cast<std::size_t>(*value_));
    }

    void forget() {
        const std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    mutable std::mutex mutex_;
    mutable std::optional<std::uint64_t> value_;
};

}  // namespace korvel
