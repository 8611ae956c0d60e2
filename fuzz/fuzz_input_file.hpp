#pragma once
// The file through which a harness hands its input to a reader that opens
// paths, and an empty registry shared by every run (unknown names register once).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "blocks/runtime_registry.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace korvel::fuzz {

inline const std::filesystem::path& write_input_file(const std::string& prefix, const std::uint8_t* data,
                                                     std::size_t size) {
    static const std::filesystem::path path = platform::system_temp_directory() / platform::unique_name(prefix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

inline RuntimeRegistry& empty_registry() {
    static RuntimeRegistry* registry = new RuntimeRegistry();
    return *registry;
}

}  // namespace korvel::fuzz
