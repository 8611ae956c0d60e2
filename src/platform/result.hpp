#pragma once
// The outcome of every internal operation: a success flag, a value and an
// error text. Failures carry only text, which becomes the context's last error.
#include <string>
#include <utility>

namespace korvel {

template <typename T>
struct [[nodiscard]] Result {
    bool ok = false;
    T value{};
    std::string error;

    Result() = default;
    Result(bool ok_flag, T v, std::string message)
        : ok(ok_flag), value(std::move(v)), error(std::move(message)) {}
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;
    // A moved-from result keeps its flag but leaves its text empty.
    Result(Result&& other) noexcept
        : ok(other.ok), value(std::move(other.value)), error(std::move(other.error)) {
        other.error.clear();
    }
    Result& operator=(Result&& other) noexcept {
        ok = other.ok;
        value = std::move(other.value);
        error = std::move(other.error);
        other.error.clear();
        return *this;
    }
};

template <>
struct [[nodiscard]] Result<void> {
    bool ok = false;
    std::string error;

    Result() = default;
    Result(bool ok_flag, std::string message) : ok(ok_flag), error(std::move(message)) {}
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;
    Result(Result&& other) noexcept : ok(other.ok), error(std::move(other.error)) { other.error.clear(); }
    Result& operator=(Result&& other) noexcept {
        ok = other.ok;
        error = std::move(other.error);
        other.error.clear();
        return *this;
    }
};

inline Result<void> make_ok() { return Result<void>(true, std::string()); }
inline Result<void> make_error(std::string message) { return Result<void>(false, std::move(message)); }

template <typename T>
Result<T> make_value(T value) {
    return Result<T>(true, std::move(value), std::string());
}

template <typename T>
Result<T> make_failure(std::string message) {
    return Result<T>(false, T{}, std::move(message));
}

// Passes a failure of one result type on as another, optionally behind a prefix.
template <typename T, typename U>
Result<T> forward_error(const Result<U>& failed, const std::string& prefix = std::string()) {
    if constexpr (std::is_void_v<T>) {
        return make_error(prefix + failed.error);
    } else {
        return make_failure<T>(prefix + failed.error);
    }
}

}  // namespace korvel
