#include "output/atomic_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/error.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brenvik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporaryStart = ".brenvik-";
constexpr const char* kTemporaryEnd = ".part";

// The live temporaries of this process, behind a spin lock (the lock is held
// for an open or a rename at most). Once abandoned, none is made or renamed.
std::atomic_flag registryLock = ATOMIC_FLAG_INIT;
std::atomic<bool> abandoned{false};
std::atomic<unsigned long long> counter{0};

std::vector<std::string>& registry() {
    static std::vector<std::string> names;
    return names;
}

class RegistryLock {
public:
    RegistryLock() {
        while (registryLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RegistryLock() { registryLock.clear(std::memory_order_release); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void forget(const std::string& temporary) {
    auto& names = registry();
    const auto at = std::find(names.begin(), names.end(), temporary);
    if (at != names.end()) names.erase(at);
}

long processId() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

bool processAlive(long id) {
    if (id == processId()) return true;
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return id > 0 && (::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH);
#endif
}

// The folder part of `path` with its separator ("" for the current folder).
std::string folderOf(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
#if defined(_WIN32)
    const std::size_t back = path.find_last_of("\\:");
    if (back != std::string::npos && (cut == std::string::npos || back > cut)) cut = back;
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string temporaryIn(const std::string& folder) {
    return folder + kTemporaryStart + std::to_string(processId()) + "-" + std::to_string(counter++) + kTemporaryEnd;
}

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw Error(ErrorKind::output, path + ": " + problem);
}

[[noreturn]] void failAbandoned(const std::string& path) { fail(path, "interrupted"); }

bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

enum class Target { nothing, file, folder, device };

// What `path` names now: nothing or an ordinary file (written through a
// temporary; Windows does not tell them apart), a folder (refused), or a
// device, FIFO or socket (written in place).
Target targetOf(const std::string& path) {
#if defined(_WIN32)
    // Windows' devices have names of their own ("NUL", "CON").
    std::string upper = fs::path(path).stem().string();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper == "NUL" || upper == "CON" || upper == "PRN" || upper == "AUX") return Target::device;
    std::error_code error;
    return fs::is_directory(path, error) ? Target::folder : Target::file;
#else
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return Target::nothing;
    if (S_ISREG(status.st_mode)) return Target::file;
    return S_ISDIR(status.st_mode) ? Target::folder : Target::device;
#endif
}

// Whether `folder` (with its separator) is itself a temporary: a folder being
// built, whose files need no temporaries of their own.
bool inTemporaryFolder(const std::string& folder) {
    if (folder.size() < 2) return false;
    const std::string name = folderOf(folder.substr(0, folder.size() - 1));
    return isTemporaryName(folder.substr(name.size(), folder.size() - 1 - name.size()));
}

}  // namespace

void syncToDisk(const std::string& folder) {
#if defined(__linux__)
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);  // one call for the folder's files, instead of one per file
    ::close(fd);
#elif !defined(_WIN32)
    ::sync();
#else
    (void)folder;
#endif
}

namespace {

// Flushes a folder's list of names (a rename in it) to the disk.
void syncFolderEntry(const std::string& folder) {
#if !defined(_WIN32)
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)folder;
#endif
}

}  // namespace

OutputFolder::OutputFolder(const std::string& folder) : path_(folder), temporary_(inTemporaryFolder(folder)) {
#if defined(__linux__) && defined(O_TMPFILE)
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0) {
        device_ = static_cast<unsigned long long>(status.st_dev);
        inode_ = static_cast<unsigned long long>(status.st_ino);
    }
    if (fd_ >= 0 && !temporary_) links_ = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

bool OutputFolder::stillAtItsPath() const {
#if !defined(_WIN32)
    struct stat status;
    return ::stat(path_.empty() ? "." : path_.c_str(), &status) == 0 &&
           static_cast<unsigned long long>(status.st_dev) == device_ &&
           static_cast<unsigned long long>(status.st_ino) == inode_;
#else
    return false;
#endif
}

OutputFolder::~OutputFolder() {
#if !defined(_WIN32)
    if (links_ >= 0) ::close(links_);
    if (fd_ >= 0) ::close(fd_);
#endif
}

AtomicOutput AtomicOutput::create(const std::string& path, const OutputFolder* in) {
    AtomicOutput out;
    out.path_ = path;
#if defined(__linux__) && defined(O_TMPFILE)
    if (in != nullptr && in->fd_ >= 0 && path.size() > in->path_.size() && path.starts_with(in->path_)) {
        // The file by its name in the open folder: the same steps as below,
        // without walking the folder's path for each.
        const char* name = path.c_str() + in->path_.size();
        if (in->temporary_) {
            if (abandoned) failAbandoned(path);
            out.file_ = OutputFile::adopt(
                ::openat(in->fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
            if (out.file_.isOpen() && in->stillAtItsPath()) return out;
            if (out.file_.isOpen()) {
                // Made in a folder moved away meanwhile: taken back; the path says what is wrong.
                out.file_.close();
                ::unlinkat(in->fd_, name, 0);
            }
        } else {
            struct stat status;
            if (in->links_ >= 0 && ::fstatat(in->fd_, name, &status, 0) != 0 && errno == ENOENT) {
                // Nothing of that name yet: an unnamed file, linked into place by name.
                const int fd = ::openat(in->fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
                if (fd >= 0 && in->stillAtItsPath()) {
                    out.file_ = OutputFile::adopt(fd);
                    out.unnamed_ = true;
                    out.in_ = in;
                    return out;
                }
                if (fd >= 0) ::close(fd);
            }
        }
        // Anything else goes the way of a path.
    }
#else
    (void)in;
#endif
    const std::string folder = folderOf(path);
    const Target target = targetOf(path);
    if (target == Target::folder) fail(path, std::string("cannot create: ") + std::strerror(EISDIR));
    if (target == Target::device || inTemporaryFolder(folder)) {
        // A device has nothing to rename; a folder being built appears whole.
        if (abandoned) failAbandoned(path);
        out.file_ = OutputFile::create(path);
        if (!out.file_.isOpen()) fail(path, std::string("cannot create: ") + std::strerror(errno));
        return out;
    }
#if defined(__linux__) && defined(O_TMPFILE)
    // An older file of that name is replaced through a named temporary
    // renamed over it (one step fewer than an unnamed file that finds the
    // name taken); a new name takes an unnamed file.
    if (target == Target::nothing) {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.file_ = OutputFile::adopt(fd);
            out.unnamed_ = true;
            return out;
        }
        // File systems without unnamed files take a named temporary.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            fail(path, std::string("cannot create: ") + std::strerror(errno));
    }
#endif
    std::string temporary = temporaryIn(folder);
    RegistryLock lock;
    if (abandoned) failAbandoned(path);
    registry().push_back(temporary);
    out.file_ = OutputFile::create(temporary);
    if (!out.file_.isOpen()) {
        const int reason = errno;
        forget(temporary);
        fail(path, std::string("cannot create: ") + std::strerror(reason));
    }
    out.temporary_ = std::move(temporary);
    return out;
}

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      unnamed_(other.unnamed_),
      in_(other.in_),
      file_(std::move(other.file_)) {
    other.temporary_.clear();
    other.unnamed_ = false;
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard() noexcept {
    file_.close();
    if (temporary_.empty()) return;
    RegistryLock lock;
    std::remove(temporary_.c_str());
    forget(temporary_);
    temporary_.clear();
}

#if defined(__linux__) && defined(O_TMPFILE)
namespace {

// Gives the open unnamed file `fd` the name `path` (in the open folder `in`
// when given), replacing what is there.
bool linkInto(int fd, const std::string& path, const OutputFolder* in, int folder, int links) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", fd);
    if (in != nullptr &&
        ::linkat(links, number, folder, path.c_str() + in->path().size(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const std::string self = std::string("/proc/self/fd/") + number;
    if (in == nullptr && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
    // An older file of that name is replaced at once, through a named temporary.
    const std::string temporary = temporaryIn(folderOf(path));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    if (replaceFile(temporary, path)) return true;
    const int reason = errno;
    std::remove(temporary.c_str());
    errno = reason;
    return false;
}

}  // namespace
#endif

void AtomicOutput::commit(bool written) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_) {
        unnamed_ = false;
        int reason = errno;
        if (written) {
            RegistryLock lock;
            if (abandoned) {
                file_.close();
                failAbandoned(path_);
            }
            written = in_ != nullptr ? linkInto(file_.descriptor(), path_, in_, in_->fd_, in_->links_)
                                     : linkInto(file_.descriptor(), path_, nullptr, -1, -1);
            if (!written) reason = errno;
        }
        if (!file_.close() && written) {
            reason = errno;
            std::remove(path_.c_str());
            written = false;
        }
        if (!written) fail(path_, std::string("cannot write: ") + std::strerror(reason != 0 ? reason : EIO));
        return;
    }
#endif
    int reason = errno;
    if (!file_.close() && written) {
        written = false;
        reason = errno;
    }
    if (written && !temporary_.empty()) {
        RegistryLock lock;
        if (abandoned) {
            std::remove(temporary_.c_str());
            forget(temporary_);
            temporary_.clear();
            failAbandoned(path_);
        }
        if (replaceFile(temporary_, path_)) {
            forget(temporary_);
            temporary_.clear();
            return;
        }
        written = false;
        reason = errno;
    }
    if (written) return;
    discard();
    fail(path_, std::string("cannot write: ") + std::strerror(reason != 0 ? reason : EIO));
}

StagingFolder::StagingFolder(const std::string& folder) : folder_(folder) {
    while (folder_.size() > 1 && (folder_.back() == '/'
#if defined(_WIN32)
                                  || folder_.back() == '\\'
#endif
                                  ))
        folder_.pop_back();
    const std::string parent = folderOf(folder_);
    std::error_code error;
    if (!parent.empty()) fs::create_directories(parent, error);
    if (error) fail(parent, "cannot create the folder: " + error.message());
    std::string staged = temporaryIn(parent);
    RegistryLock lock;
    if (abandoned) failAbandoned(folder_);
    registry().push_back(staged);
    if (!fs::create_directory(staged, error) || error) {
        forget(staged);
        fail(folder_, "cannot create the folder: " + (error ? error.message() : std::string("it exists")));
    }
    staged_ = staged + "/";
}

StagingFolder::~StagingFolder() {
    if (committed_) return;
    const std::string staged = staged_.substr(0, staged_.size() - 1);
    RegistryLock lock;
    std::error_code error;
    fs::remove_all(staged, error);
    forget(staged);
}

void StagingFolder::commit(bool sync) {
    const std::string staged = staged_.substr(0, staged_.size() - 1);
    if (sync) syncToDisk(staged);
    const std::string parent = folderOf(folder_);
    RegistryLock lock;
    if (abandoned) failAbandoned(folder_);
    std::error_code error;
    // An older folder of the page is set aside (as a temporary) only now,
    // and removed once the new one is in place.
    std::string old;
    if (fs::exists(folder_, error)) {
        old = temporaryIn(parent);
        fs::rename(folder_, old, error);
        if (error) fail(folder_, "cannot replace the folder: " + error.message());
        registry().push_back(old);
    }
    fs::rename(staged, folder_, error);
    if (error) {
        std::error_code back;
        if (!old.empty()) fs::rename(old, folder_, back);
        if (!back) forget(old);
        fail(folder_, "cannot rename the finished folder into place: " + error.message());
    }
    forget(staged);
    committed_ = true;
    syncFolderEntry(parent);
    if (!old.empty()) {
        fs::remove_all(old, error);
        forget(old);
    }
}

void abandonOutputs() noexcept {
    RegistryLock lock;
    abandoned = true;
    for (const std::string& name : registry()) {
        try {
            std::error_code error;
            fs::remove_all(name, error);
        } catch (...) {
            // No memory to walk the folder: the next run removes it.
        }
    }
}

bool outputsAbandoned() noexcept { return abandoned; }

bool isTemporaryName(const std::string& name) {
    return name.starts_with(kTemporaryStart) && name.ends_with(kTemporaryEnd);
}

std::size_t removeStaleTemporaries(const std::string& folder) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!isTemporaryName(name)) continue;
            const std::size_t start = std::strlen(kTemporaryStart);
            const long id = std::strtol(name.c_str() + start, nullptr, 10);
            if (processAlive(id)) continue;
            std::error_code removal;
            if (fs::remove_all(entry.path(), removal) > 0 && !removal) ++removed;
        }
    } catch (...) {
        // A folder that cannot be listed has nothing to remove.
    }
    return removed;
}

}  // namespace brenvik
