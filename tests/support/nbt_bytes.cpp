/*
 * Each append adds bytes to one string, integers highest byte first, and returns the object so
 * calls chain. The caller keeps the document well formed: nothing checks that payloads match their
 * types or that compounds are closed. The finished bytes can then be packed as gzip in memory or
 * straight into a file.
 */
#include "support/nbt_bytes.hpp"

#include <fstream>
#include <sstream>

#include "nbt/io/ozlibstream.hpp"

namespace korvel::testkit {

NbtBytes& NbtBytes::tag(std::uint8_t type, const std::string& name) {
    u8(type);
    return text(name);
}
NbtBytes& NbtBytes::u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}
NbtBytes& NbtBytes::i16(std::int16_t v) {
    for (int s = 8; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> s));
    return *this;
}
NbtBytes& NbtBytes::i32(std::int32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
    return *this;
}
NbtBytes& NbtBytes::i64(std::int64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> s));
    return *this;
}
// The length goes first as two bytes, so a text must stay within 65535 bytes.
NbtBytes& NbtBytes::text(const std::string& v) {
    i16(static_cast<std::int16_t>(v.size()));
    bytes_ += v;
    return *this;
}
NbtBytes& NbtBytes::raw(const std::vector<std::uint8_t>& bytes) {
    bytes_.append(bytes.begin(), bytes.end());
    return *this;
}

std::string gzip_bytes(const std::string& raw) {
    std::ostringstream out;
    {
        zlib::ozlibstream gz(out, 6, true);
        gz.write(raw.data(), static_cast<std::streamsize>(raw.size()));
        // Closing finishes the gzip stream, so it must come before out is read.
        gz.close();
    }
    return out.str();
}

void write_gzip_file(const std::filesystem::path& file, const std::string& raw) {
    std::ofstream out(file, std::ios::binary);
    const std::string packed = gzip_bytes(raw);
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
}

}  // namespace korvel::testkit
