// Feeds arbitrary bytes to the NBT reader in both byte orders, plain and through
// the decompressing stream, and writes back whatever reads. Errors are expected;
// crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"

namespace {

void read_and_rewrite(std::istream& in, endian::endian order) {
    try {
        auto [name, root] = nbt::io::read_tag(in, order);
        std::ostringstream out;
        nbt::io::write_tag(name, *root, out, order);
        std::istringstream again(out.str());
        auto reread = nbt::io::read_tag(again, order);
        if (*reread.second != *root) __builtin_trap();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (auto order : {endian::big, endian::little}) {
        std::istringstream plain(bytes);
        read_and_rewrite(plain, order);
    }
    std::istringstream packed(bytes);
    try {
        zlib::izlibstream zs(packed, 4096);
        read_and_rewrite(zs, endian::big);
    } catch (const std::exception&) {
    }
    return 0;
}
