/*
 * Converts test bytes to and from readable forms, and takes in-memory snapshots of LevelDB data at
 * two levels: the live key/value view through an open database, and the raw bytes of its table
 * files on disk. The helpers share no state.
 */
#include "world_test_support.hpp"

#include <fstream>
#include <iterator>
#include <memory>

#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include "support/test_support.hpp"

namespace worlddb_test {

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes bytes;
    for (const int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Upper-case pairs with single spaces between them: bytes 10 and 255 give "0A FF", and no bytes
// give an empty string.
std::string hexOf(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::map<std::string, std::string> databaseContents(void* leveldbDb) {
    // The cast is unchecked, so the caller must pass a pointer that really came from a
    // leveldb::DB*.
    auto* db = static_cast<leveldb::DB*>(leveldbDb);
    std::map<std::string, std::string> contents;
    const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator(leveldb::ReadOptions()));
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
        // Key and value slices are valid only until the cursor moves, hence the copies.
        contents[cursor->key().ToString()] = cursor->value().ToString();
    }
    return contents;
}

std::vector<std::string> tableFiles(const std::filesystem::path& dbFolder) {
    std::vector<std::string> tables;
    for (const auto& entry : std::filesystem::directory_iterator(dbFolder)) {
        const auto extension = entry.path().extension();
        if (extension != ".ldb" && extension != ".sst") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        tables.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    return tables;
}

bool unpackWorld(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // -o overwrites existing files without a prompt that would stall the test.
    return korvel::testkit::run_command("unzip -q -o '" + archive.string() + "' -d '" + folder.string() + "'") == 0;
}

}  // namespace worlddb_test
