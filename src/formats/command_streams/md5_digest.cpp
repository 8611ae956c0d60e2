/*
 * Runs the pieces in order through one libmd context, so where the text is split does not matter:
 * {"ab", "c"} digests like {"abc"}.
 */
#include "formats/command_streams/md5_digest.hpp"

#include <md5.h>

namespace korvel {

Md5Digest md5_digest(std::initializer_list<std::string_view> pieces) {
    MD5_CTX context;
    MD5Init(&context);
    for (const std::string_view piece : pieces) {
        MD5Update(&context, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    }
    Md5Digest digest{};
    MD5Final(digest.data(), &context);
    return digest;
}

}  // namespace korvel
