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
    if (temporary_) return;  // its files are written in place, by their paths
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) links_ = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (in != nullptr && path.size() > in->path_.size() && path.starts_with(in->path_)) {
        if (in->temporary_) {
            // A folder being built appears whole: its files are written in
            // place, by their paths (a folder moved away meanwhile fails them
            // as it fails any path).
            if (abandoned) failAbandoned(path);
            out.file_ = OutputFile::create(path);
            if (out.file_.isOpen()) return out;
        } else if (in->fd_ >= 0) {
            // An unnamed file made in the open folder, linked into place by
            // its path once complete: the one walk of the path finds the
            // folder moved away, or an older file, a device or a folder of
            // that name (commit sees to those).
            const int fd = ::openat(in->fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0) {
                out.file_ = OutputFile::adopt(fd);
                out.unnamed_ = true;
                out.in_ = in;
                return out;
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
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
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

// The bytes moved at once when a file written without a name is written anew
// by its path (its name found to be a device, or its folder moved away): a
// few calls for a piece, little memory for a path taken rarely.
constexpr std::size_t kCopyChunk = std::size_t{64} << 10;

// Whether linking a file by its descriptor alone (AT_EMPTY_PATH) was found
// refused: it takes CAP_DAC_READ_SEARCH (or, on newer systems, the
// credentials the file was opened with). Then files are linked through their
// "/proc/self/fd" entries.
std::atomic<bool> linkByDescriptorRefused{false};

// Gives the open unnamed file `fd` the name `path` (none there yet), through
// `links` ("/proc/self/fd" open, or -1). False on failure, errno its reason.
bool linkUnnamed(int fd, int links, const char* path) {
#if defined(AT_EMPTY_PATH)
    const bool tried = !linkByDescriptorRefused.load(std::memory_order_relaxed);
    if (tried) {
        if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return true;
        // Refused, or the path's folder is missing: the link by number tells.
        if (errno != ENOENT && errno != EPERM) return false;
    }
#else
    const bool tried = false;
#endif
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const char* number = self + std::strlen("/proc/self/fd/");
    const bool linked = links >= 0 ? ::linkat(links, number, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0
                                   : ::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
    if (linked && tried) linkByDescriptorRefused.store(true, std::memory_order_relaxed);
    return linked;
}

enum class Linked { yes, no, byPath };

// Gives the open unnamed file `fd` the name `path`, replacing an older file
// of that name at once, through a named temporary. Answers byPath when the
// name is a device or a folder, or (for a file made in the open folder `in`)
// when the link fails otherwise (the folder moved away, say): the file is
// then written as by its path, which says what is wrong.
Linked linkInto(int fd, const std::string& path, const OutputFolder* in, int links) {
    if (linkUnnamed(fd, links, path.c_str())) return Linked::yes;
    if (errno != EEXIST) return in != nullptr ? Linked::byPath : Linked::no;
    const Target target = targetOf(path);
    if (target == Target::device || target == Target::folder) return Linked::byPath;
    const std::string temporary = temporaryIn(folderOf(path));
    if (!linkUnnamed(fd, links, temporary.c_str())) return Linked::no;
    if (replaceFile(temporary, path)) return Linked::yes;
    const int reason = errno;
    std::remove(temporary.c_str());
    errno = reason;
    return Linked::no;
}

}  // namespace

void AtomicOutput::rewriteByPath() {
    AtomicOutput byPath = create(path_);
    std::vector<char> buffer(kCopyChunk);
    bool copied = ::lseek(file_.descriptor(), 0, SEEK_SET) == 0;
    while (copied) {
        const ssize_t n = ::read(file_.descriptor(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = byPath.write(buffer.data(), static_cast<std::size_t>(n));
    }
    const int reason = errno;
    file_.close();
    errno = reason;
    byPath.commit(copied);
}
#endif

void AtomicOutput::commit(bool written) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_) {
        unnamed_ = false;
        int reason = errno;
        Linked linked = Linked::no;
        if (written) {
            RegistryLock lock;
            if (abandoned) {
                file_.close();
                failAbandoned(path_);
            }
            linked = linkInto(file_.descriptor(), path_, in_, in_ != nullptr ? in_->links_ : -1);
            reason = errno;
        }
        if (linked == Linked::byPath) return rewriteByPath();
        written = linked == Linked::yes;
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
