#pragma once
// One NBT compound stored in a byte range of a Construction file, raw,
// zlib- or gzip-compressed, parsed as it streams in; the file is never read
// whole. Failures are std::runtime_errors that begin with the caller's label.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "nbt/tag_compound.hpp"

namespace korvel {

// Reads the compounds of many ranges of one file through one set of buffers
// and one inflater, so that a run of sections does not allocate, free and
// fault them in again for each range.
class ConstructionSectionReader {
public:
    // Each compressed range inflates to at most `budget` bytes, and its tag tree takes at most as much.
    ConstructionSectionReader(std::istream& file, std::uint64_t budget);
    ~ConstructionSectionReader();
    ConstructionSectionReader(const ConstructionSectionReader&) = delete;
    ConstructionSectionReader& operator=(const ConstructionSectionReader&) = delete;

    // The big-endian root compound of [offset, offset + count), its name
    // dropped. The rest of the range is read too, so that a damaged tail is
    // reported.
    nbt::tag_compound read(std::int64_t offset, std::int64_t count, const std::string& label);

private:
    struct Streams;

    std::istream& file_;
    std::uint64_t budget_;
    std::unique_ptr<Streams> streams_;
};

// One range read by a reader of its own.
nbt::tag_compound read_construction_section(std::istream& file, std::int64_t offset, std::int64_t count,
                                            const std::string& label, std::uint64_t budget);

// x * y * z; fails with the label and " volume overflow" beyond 64 bits.
std::uint64_t safe_volume(std::uint64_t x, std::uint64_t y, std::uint64_t z, const std::string& label);

}  // namespace korvel
