#include "formats/schem/schem_spool_file.hpp"

#include "platform/exclusive_file.hpp"

namespace korvel {
namespace {

constexpr const char* kSchemSpoolPrefix = "korvel_schem_";
constexpr const char* kSchemSpoolSuffix = ".blockdata";

}  // namespace

Result<platform::CreatedEntry> create_schem_spool_file(const std::filesystem::path& folder) {
    // Created new and private, so a name planted in a shared folder is never followed.
    return platform::create_exclusive_file(folder, kSchemSpoolPrefix, kSchemSpoolSuffix);
}

}  // namespace korvel
