// Owned files: a C stream that closes itself (for reading), and a file
// created for writing.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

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

// A file created for writing, written with whole writes straight to the
// system (no stream buffer): on POSIX systems three system calls for a file
// written at once (open, write, close).
class OutputFile {
public:
    // Creates or truncates `path` as fopen(path, "wb") does, except that it
    // never waits (see FileHandle::open). Not open on failure, errno its reason.
    static OutputFile create(const std::string& path) {
        OutputFile file;
#if defined(_WIN32)
        file.stream_ = std::fopen(path.c_str(), "wb");
        if (file.stream_ != nullptr) std::setvbuf(file.stream_, nullptr, _IONBF, 0);
#else
        file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
#endif
        return file;
    }

#if !defined(_WIN32)
    // Takes over an open descriptor (an unnamed file, say).
    static OutputFile adopt(int fd) {
        OutputFile file;
        file.fd_ = fd;
        return file;
    }
    int descriptor() const { return fd_; }
#endif

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept { swap(other); }
    OutputFile& operator=(OutputFile&& other) noexcept {
        swap(other);
        return *this;
    }
    ~OutputFile() { close(); }

    bool isOpen() const {
#if defined(_WIN32)
        return stream_ != nullptr;
#else
        return fd_ >= 0;
#endif
    }

    // True when the open file is an ordinary file (not a device, pipe or socket).
    bool isRegularFile() const {
#if defined(_WIN32)
        struct _stat64 status;
        return isOpen() && _fstat64(_fileno(stream_), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
        struct stat status;
        return isOpen() && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
#endif
    }
    // The same for whatever `path` names now.
    static bool isRegularPath(const std::string& path) {
#if defined(_WIN32)
        struct _stat64 status;
        return _stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
        struct stat status;
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
    }

    // Writes all of `bytes`; false on failure, errno its reason. A write that
    // would wait (a device, a FIFO whose reader is slow; never an ordinary
    // file) makes the file a waiting one, as a stream opened by fopen is.
    bool write(const void* bytes, std::size_t size) {
#if defined(_WIN32)
        return std::fwrite(bytes, 1, size, stream_) == size;
#else
        const auto* p = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, std::min<std::size_t>(size, std::size_t{1} << 30));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int flags = ::fcntl(fd_, F_GETFL);
                if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
                return false;
            }
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
#endif
    }

    // Closes now; false when the close reports an error (data not written),
    // errno its reason. Closing a file that is not open does nothing.
    bool close() {
#if defined(_WIN32)
        std::FILE* stream = stream_;
        stream_ = nullptr;
        return stream == nullptr || std::fclose(stream) == 0;
#else
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
#endif
    }

private:
    void swap(OutputFile& other) noexcept {
#if defined(_WIN32)
        std::swap(stream_, other.stream_);
#else
        std::swap(fd_, other.fd_);
#endif
    }
#if defined(_WIN32)
    std::FILE* stream_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace brenvik
