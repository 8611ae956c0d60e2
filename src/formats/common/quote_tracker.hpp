#pragma once
// The quoting rule of command-script state lists: a double quote opens or
// closes a quoted section, inside which a backslash makes the next byte
// ordinary. Fed one byte at a time.
namespace korvel {

class QuoteTracker {
public:
    // True when the byte is outside any quoted section (and not a quote itself).
    bool plain(char c) {
        if (escaped_) {
            escaped_ = false;
            return false;
        }
        if (quoted_) {
            if (c == '\\') escaped_ = true;
            if (c == '"') quoted_ = false;
            return false;
        }
        if (c == '"') {
            quoted_ = true;
            return false;
        }
        return true;
    }
    // A quoted section (or an escape inside one) is still open.
    bool open() const { return quoted_; }

private:
    bool quoted_ = false;
    bool escaped_ = false;
};

}  // namespace korvel
