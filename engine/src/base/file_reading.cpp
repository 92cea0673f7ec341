#include "base/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace druvo {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A descriptor open for reading on `path`, or -1 unless it names a regular
// file of at most `max_bytes` bytes; its size goes into `size`.
int open_regular_file(const char *path, std::uint64_t max_bytes, std::uint64_t &size) {
    if (path == nullptr || path[0] == '\0') return -1;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

}  // namespace

bool is_readable_regular_file(const char *path, std::uint64_t max_bytes) {
    std::uint64_t size = 0;
    const FileDescriptor file(open_regular_file(path, max_bytes, size));
    return file.get() >= 0;
}

std::optional<std::string> read_regular_file(const char *path, std::uint64_t max_bytes) {
    std::uint64_t size = 0;
    const FileDescriptor file(open_regular_file(path, max_bytes, size));
    if (file.get() < 0) return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        // One byte more than the limit allows tells a file that grew.
        const std::uint64_t room = max_bytes - content.size();
        const std::size_t wanted =
            room < sizeof buffer ? static_cast<std::size_t>(room) + 1 : sizeof buffer;
        const ssize_t got = ::read(file.get(), buffer, wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > max_bytes) return std::nullopt;  // grew while being read
    }
    return content;
}

}  // namespace druvo
