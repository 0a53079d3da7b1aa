// Output that never stands half-written under its final name.
//
// A file is written under a temporary name in its target's folder and renamed
// into place once it is complete (AtomicOutput; on Linux a file without any
// name, given its final name when complete, which leaves nothing behind
// whatever happens); a batch page's folder is built under a temporary name and renamed into place once the page is done
// (StagingFolder). Temporaries are named ".brenvik-<process>-<n>.part" and
// kept in a process-wide list: abandonOutputs() (an interrupt) removes every
// one of them and refuses any further temporary or rename, and
// removeStaleTemporaries() removes those of processes that are gone (a crash
// or a power loss).
//
// Any writer of an output file goes through writeWholeFile (bitmap/bitmap.h),
// or through AtomicOutput for a file written in parts.
#pragma once

#include <cstddef>
#include <string>

#include "bitmap/file_handle.h"

namespace brenvik {

// A folder that many files are written into, one after the other (a page's
// pieces): held open for as long as they are written, so that each file is
// made in it without walking its path; the path is walked once per file, to
// give the file its name when it is complete (a folder renamed or removed
// meanwhile fails each file as its path does). A folder being built needs no
// more than the paths. Where that is not to be had (another system, a folder
// that cannot be opened) files are written by their paths.
class OutputFolder {
public:
    // `folder` ends with a separator, or is empty for the current folder.
    explicit OutputFolder(const std::string& folder);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::string& path() const { return path_; }

private:
    friend class AtomicOutput;
    std::string path_;
    bool temporary_ = false;  // a folder being built: its files need no temporaries
    int fd_ = -1;             // the folder, open (Linux)
    int links_ = -1;          // this process's open files by number ("/proc/self/fd", Linux)
};

class AtomicOutput {
public:
    // Opens a temporary beside `path`; when `path` names an existing device
    // or FIFO, opens that (nothing to rename). With `in`, the folder `path`
    // lies in (its path a start of `path`), the file is made in that folder
    // without looking at `path` first: a device or FIFO found there when the
    // file is committed gets its bytes then. Throws "path: cannot create:
    // reason" (ErrorKind::output).
    static AtomicOutput create(const std::string& path, const OutputFolder* in = nullptr);

    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&&) = delete;
    ~AtomicOutput();  // removes the temporary unless committed

    // Writes all of `bytes`; false on failure, errno its reason.
    bool write(const void* bytes, std::size_t size) { return file_.write(bytes, size); }

    // Closes the file and renames it into place. When `written` is false (a
    // write failed, errno its reason) or closing or renaming fails, removes
    // the temporary and throws "path: cannot write: reason".
    void commit(bool written = true);

    // Closes and removes the temporary now (a device is only closed).
    void discard() noexcept;

private:
    AtomicOutput() = default;
    // Writes the unnamed file's bytes to the final name as by its path alone
    // (its folder held open moved away, or the name a device or a folder) and
    // commits that; closes the unnamed file.
    void rewriteByPath();
    std::string path_;       // the final name
    std::string temporary_;  // empty: written in place (a device), or unnamed
    bool unnamed_ = false;   // a file without a name yet (Linux's O_TMPFILE), linked into place
    const OutputFolder* in_ = nullptr;  // the folder it is linked into by name, when open
    OutputFile file_;
};

// A page's folder built under a temporary name beside it.
class StagingFolder {
public:
    // Makes the temporary folder beside `folder` (whose parents are made as
    // needed). `folder` may end with a separator.
    explicit StagingFolder(const std::string& folder);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();  // removes the temporary folder unless committed

    // The temporary folder, with a separator at its end.
    const std::string& path() const { return staged_; }

    // Flushes the folder's files to the disk (unless the caller did, with
    // syncToDisk) and renames the folder into place, replacing an older
    // folder of that name only now.
    void commit(bool sync = true);

private:
    std::string folder_;  // the final name, without a separator at its end
    std::string staged_;
    bool committed_ = false;
};

// Flushes the data of every file written so far on the file system that
// holds `folder` to the disk: one call for many files and folders.
void syncToDisk(const std::string& folder);

// Removes every temporary of this process (files and folders) and makes every
// later AtomicOutput::create, commit and StagingFolder refuse with an Error.
// For an interrupt: safe from any thread, not from a signal handler.
void abandonOutputs() noexcept;
bool outputsAbandoned() noexcept;

// Removes the temporaries in `folder` whose process is gone. Answers how many
// it removed. Never throws.
std::size_t removeStaleTemporaries(const std::string& folder) noexcept;

// Whether `name` (a file name without folder) is one of the temporaries.
bool isTemporaryName(const std::string& name);

}  // namespace brenvik
