#pragma once
// A JSON text passed on with each run of blanks between tokens cut to at most
// kMaxBlankRun bytes. The JSON library keeps every byte it reads before a
// token for its messages, so a hostile run of blanks would otherwise be held
// whole; runs inside strings are data and pass unchanged.
#include <cstddef>
#include <streambuf>
#include <vector>

namespace korvel {

inline constexpr std::size_t kMaxBlankRun = 4096;

class BlankRunLimiter final : public std::streambuf {
public:
    // `source` must outlive the limiter.
    explicit BlankRunLimiter(std::streambuf& source);

protected:
    int_type underflow() override;

private:
    // Moves the bytes of `in_` that pass into `out_`; true when some did.
    bool pass_read_bytes(std::size_t count);

    static constexpr std::size_t kBlockBytes = 65536;
    std::streambuf& source_;
    std::vector<char> in_ = std::vector<char>(kBlockBytes);
    std::vector<char> out_ = std::vector<char>(kBlockBytes);
    std::size_t blank_run_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

}  // namespace korvel
