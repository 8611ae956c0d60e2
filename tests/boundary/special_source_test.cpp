// A source that is no regular file is refused at open, naming it, before a
// byte is read: a FIFO or socket would hold the open until some writer came,
// and a device may never end. Each is made in the test's own folder, under a
// name whose extension and content would otherwise pick a reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/reader_factory.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket bound at the path; closed with the test.
class BoundSocket {
public:
    explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (fd_ < 0 || text.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

void expect_refused(const fs::path& source) {
    RuntimeRegistry registry;
    const auto opened = open_structure(source, registry, OpenOptions{});
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "source is not a regular file: " + source.string());
}

TEST(SpecialSource, FifoIsRefusedAtOnce) {
    testkit::TempDir temp;
    const fs::path fifo = temp / "x.schem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expect_refused(fifo);
    // A link to it is judged by what it leads to.
    const fs::path link = temp / "link.mcstructure";
    fs::create_symlink(fifo, link);
    expect_refused(link);
}

TEST(SpecialSource, SocketIsRefusedAtOnce) {
    testkit::TempDir temp;
    const fs::path path = temp / "x.litematic";
    const BoundSocket socket(path);
    if (!socket.bound()) GTEST_SKIP() << "cannot bind a Unix socket at " << path;
    expect_refused(path);
}

TEST(SpecialSource, DeviceIsRefusedAtOnce) {
    testkit::TempDir temp;
    // A copy of the null device in the test's own folder, never the system's.
    const fs::path device = temp / "x.bdx";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    expect_refused(device);
}

}  // namespace
}  // namespace korvel
