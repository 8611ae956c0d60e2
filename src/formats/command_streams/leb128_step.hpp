#pragma once
// Unsigned LEB128 fed one byte at a time, for the readers whose lengths and
// numbers are 64-bit varints of at most ten bytes: seven value bits per byte,
// least significant group first, padded encodings allowed. The tenth byte may
// only carry bit 63.
#include <cstdint>

namespace korvel {

class Leb128Step {
public:
    enum class Outcome { more, done, overflow, too_long };

    // With `tenth_may_announce` a tenth byte of 0x80 or 0x81 announces an
    // eleventh, which is then too long; without it any tenth byte above 1
    // overflows.
    explicit Leb128Step(bool tenth_may_announce = false) : tenth_may_announce_(tenth_may_announce) {}

    Outcome push(std::uint8_t byte) {
        if (count_ == 10) return Outcome::too_long;
        if (count_ == 9) {
            const std::uint8_t forbidden = tenth_may_announce_ ? 0x7E : 0xFE;
            if ((byte & forbidden) != 0) return Outcome::overflow;
        }
        value_ |= std::uint64_t{byte & 0x7Fu} << (7 * count_);
        ++count_;
        return (byte & 0x80) != 0 ? Outcome::more : Outcome::done;
    }

    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0;
    unsigned count_ = 0;
    bool tenth_may_announce_;
};

}  // namespace korvel
