/*
 * Keeps one pointer per thread; a scope object swaps in its own and puts the former one back when
 * it ends.
 */
#include "core/call_binding.hpp"

namespace korvel::detail {
namespace {

thread_local const void* bound_to_thread = nullptr;

}  // namespace

const void* current_call_binding() noexcept { return bound_to_thread; }

ScopedCallBinding::ScopedCallBinding(const void* binding) noexcept : previous_(bound_to_thread) {
    bound_to_thread = binding;
}

ScopedCallBinding::~ScopedCallBinding() { bound_to_thread = previous_; }

}  // namespace korvel::detail
