#pragma once
// Big-endian NBT written byte by byte, and gzip around it, so a test builds
// the exact document it needs by a path apart from the readers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testkit {

class NbtBytes {
public:
    NbtBytes& tag(std::uint8_t type, const std::string& name);
    NbtBytes& u8(std::uint8_t v);
    NbtBytes& i16(std::int16_t v);
    NbtBytes& i32(std::int32_t v);
    NbtBytes& i64(std::int64_t v);
    NbtBytes& text(const std::string& v);
    NbtBytes& raw(const std::vector<std::uint8_t>& bytes);
    NbtBytes& end() { return u8(0); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

std::string gzip_bytes(const std::string& raw);
void write_gzip_file(const std::filesystem::path& file, const std::string& raw);

}  // namespace korvel::testkit
