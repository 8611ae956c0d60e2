#pragma once
// What a call binds to its thread for its duration (the world library's block
// resolver of the calling context), carried into the frame's worker threads so
// that work done on the call's behalf sees the same binding. The frame only
// carries the pointer; the layer that binds it knows its type.
#include <functional>
#include <thread>
#include <utility>

namespace korvel::detail {

const void* current_call_binding() noexcept;

class ScopedCallBinding {
public:
    explicit ScopedCallBinding(const void* binding) noexcept;
    ~ScopedCallBinding();
    ScopedCallBinding(const ScopedCallBinding&) = delete;
    ScopedCallBinding& operator=(const ScopedCallBinding&) = delete;

private:
    const void* previous_;
};

// Wraps work so that it runs under the binding of the thread that wrapped it.
template <typename F>
auto carry_call_binding(F&& work) {
    return [binding = current_call_binding(), work = std::forward<F>(work)](auto&&... args) mutable {
        ScopedCallBinding bound(binding);
        return work(std::forward<decltype(args)>(args)...);
    };
}

// A thread that starts under the binding of the thread that starts it.
template <typename F>
std::thread start_bound_thread(F&& work) {
    return std::thread(carry_call_binding(std::forward<F>(work)));
}

}  // namespace korvel::detail
