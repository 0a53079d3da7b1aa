// An owned C stream that closes itself.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace brenvik {

class FileHandle {
public:
    // Opens as fopen does for "rb" and "wb", except that it never waits: a
    // FIFO with nothing at its other end would block fopen forever. Opened
    // without waiting, reading it finds no bytes and creating it fails (ENXIO).
    static FileHandle open(const std::string& path, const char* mode) {
#if defined(_WIN32)
        return FileHandle(std::fopen(path.c_str(), mode));
#else
        int flags = O_CLOEXEC | O_NONBLOCK;
        if (mode[0] == 'r') flags |= O_RDONLY;
        else if (mode[0] == 'w') flags |= O_WRONLY | O_CREAT | O_TRUNC;
        else return FileHandle(std::fopen(path.c_str(), mode));
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) return FileHandle(nullptr);
        std::FILE* stream = nullptr;
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) stream = ::fdopen(fd, mode);
        if (stream == nullptr) {
            const int reason = errno;
            ::close(fd);
            errno = reason;
        }
        return FileHandle(stream);
#endif
    }
    explicit FileHandle(std::FILE* stream) : stream_(stream) {}

    std::FILE* get() const { return stream_.get(); }
    explicit operator bool() const { return stream_ != nullptr; }
    // True when the stream is an ordinary file (not a device, pipe or socket).
    bool isRegularFile() const {
#if defined(_WIN32)
        struct _stat64 status;
        return _fstat64(_fileno(stream_.get()), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
        struct stat status;
        return ::fstat(::fileno(stream_.get()), &status) == 0 && S_ISREG(status.st_mode);
#endif
    }
    // Closes now; false when the close reports an error (data not written).
    bool close() { return std::fclose(stream_.release()) == 0; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> stream_;
};

}  // namespace brenvik
