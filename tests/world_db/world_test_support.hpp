#pragma once
// Small helpers shared by the world database tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace worlddb_test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::initializer_list<int> values);
Bytes bytesOf(const std::string& text);
std::string hexOf(const Bytes& bytes);
std::string textOf(const Bytes& bytes);

// Every key and value of an open LevelDB database.
std::map<std::string, std::string> databaseContents(void* leveldbDb);

// The table files (.ldb and .sst) of a database folder, read whole.
std::vector<std::string> tableFiles(const std::filesystem::path& dbFolder);

// Unpacks a fixture world into the folder; false when unzip fails.
bool unpackWorld(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace worlddb_test
