/*
 * Reserves anonymous zero pages and lays the file over their start, so one munmap of the full
 * length releases both. The members are set only after both mappings succeed, and map drops any
 * earlier mapping first, which leaves the object empty after a failed call.
 */
#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_descriptor.hpp"

namespace korvel::platform {
namespace {

std::size_t round_up_to_page(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    size_ = mapped_ = 0;
}

bool MappedFile::map(const std::filesystem::path& path, std::size_t padding) {
    unmap();
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    // With 4096-byte pages, a 4096-byte file and padding 64 need 4160 bytes, rounded up to 8192.
    const std::size_t total = round_up_to_page(size + padding);
    // Zero pages first, then the file over their start: the tail past the
    // file's last page reads as zeros instead of faulting.
    void* base = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    // mmap rejects length zero, so an empty file keeps just the zero pages.
    if (size > 0 && ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, file.get(), 0) == MAP_FAILED) {
        ::munmap(base, total);
        return false;
    }
    base_ = static_cast<char*>(base);
    size_ = size;
    mapped_ = total;
    return true;
}

}  // namespace korvel::platform
