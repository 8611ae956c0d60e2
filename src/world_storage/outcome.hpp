#pragma once
// The result of every public operation of the world library: a success flag,
// the value and an English error text.
#include <string>
#include <type_traits>
#include <utility>

namespace Delvane {

template <typename T>
struct [[nodiscard]] Outcome {
    static_assert(!std::is_same_v<T, std::string>, "an error text and a text value would be ambiguous");

    bool ok = false;
    T value{};
    std::string error;

    Outcome(T result) : ok(true), value(std::move(result)) {}
    Outcome(std::string message) : ok(false), error(std::move(message)) {}
    Outcome(const char* message) : ok(false), error(message) {}
};

// Like a bare Result, a bare outcome is a failure: success is always said.
template <>
struct [[nodiscard]] Outcome<void> {
    bool ok = false;
    std::string error;

    Outcome() = default;
    static Outcome success() {
        Outcome done;
        done.ok = true;
        return done;
    }
    Outcome(std::string message) : ok(false), error(std::move(message)) {}
    Outcome(const char* message) : ok(false), error(message) {}
};

}  // namespace Delvane
