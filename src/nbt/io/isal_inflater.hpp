#pragma once
// ISA-L's inflate behind a small interface: one zlib or gzip stream at a
// time, into and out of the caller's buffers. It decodes about twice as fast
// as zlib. ISA-L takes some headers zlib refuses (reserved gzip flags, zlib
// windows other than 32 KiB), so isal_wrapper_for names only the streams whose
// headers both judge alike; zlib stays the decoder of the rest. It also takes
// an incomplete Huffman code that zlib refuses; no encoder writes one, and
// the check of the wrapper still guards the data, so raw deflate, which has
// no check, stays with zlib too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct inflate_state;

namespace zlib {

enum class deflate_wrapper { zlib, gzip };

// The wrapper ISA-L reads as zlib's inflate with these window_bits (32 + 15,
// 15 or 31) would, judged from the stream's first bytes; none for raw deflate,
// for a header that needs zlib's own judgement or too few bytes to tell.
std::optional<deflate_wrapper> isal_wrapper_for(int window_bits, const unsigned char* head, std::size_t size);

class isal_inflater {
public:
    enum class status { more, finished, failed };
    struct step {
        status outcome;
        std::size_t consumed;
        std::size_t produced;
        // Read-ahead bytes of earlier input ISA-L gave back, at the end of a
        // stream or on a failure; none of this input is consumed then.
        std::size_t given_back;
    };

    isal_inflater();
    ~isal_inflater();
    isal_inflater(const isal_inflater&) = delete;
    isal_inflater& operator=(const isal_inflater&) = delete;

    // Starts a new stream (the state, some 100 KiB, is made by the first);
    // gzip and zlib streams get their checks verified.
    void reset(deflate_wrapper wrapper);
    // Decodes what it can of the input into the output. ISA-L keeps the
    // history window itself, so the output may be a new buffer each time.
    step run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size);
    // Input taken by run but not decoded yet: ISA-L reads ahead up to 8 bytes.
    // Valid after a reset.
    std::size_t held_bytes() const noexcept;

private:
    std::unique_ptr<inflate_state> state_;
};

}  // namespace zlib
