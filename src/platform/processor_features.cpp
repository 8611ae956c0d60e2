/*
 * Each query keeps its answer in a function-local static, which is initialized once even when
 * threads race.
 */
#include "platform/processor_features.hpp"

namespace korvel::platform {

#if defined(__x86_64__)

bool processor_has_ssse3() {
    static const bool available = [] {
        // Needed when a query runs during static initialization, before the runtime's own setup.
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return available;
}

bool processor_has_sse42() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return available;
}

#else

bool processor_has_ssse3() { return false; }
bool processor_has_sse42() { return false; }

#endif

}  // namespace korvel::platform
