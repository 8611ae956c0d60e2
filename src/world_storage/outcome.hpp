#pragma once
// The result of every public operation of the world library: a success flag,
// the value and an English error text. Built only through its two constructors.
#include <string>
#include <type_traits>
#include <utility>

namespace Delvane {

template <typename T>
struct Outcome {
    static_assert(!std::is_same_v<T, std::string>, "an error text and a text value would be ambiguous");

    bool ok = false;
    T value{};
    std::string error;

    Outcome(T result) : ok(true), value(std::move(result)) {}
    Outcome(std::string message) : ok(false), error(std::move(message)) {}
    Outcome(const char* message) : ok(false), error(message) {}
};

template <>
struct Outcome<void> {
    bool ok = true;
    std::string error;

    Outcome() = default;
    Outcome(std::string message) : ok(false), error(std::move(message)) {}
    Outcome(const char* message) : ok(false), error(message) {}
};

}  // namespace Delvane
