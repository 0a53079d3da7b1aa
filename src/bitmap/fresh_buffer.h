// Large buffers taken fresh from the system: a page's pixels, a piece file's
// bytes.
//
// Most of what such a buffer costs is its first touch, one page fault per
// 4 KiB page, and under a hypervisor every first touch of a 4 KiB page costs
// several microseconds even when the page was faulted in beforehand. Where the
// system offers them, the buffer is backed by 2 MiB huge pages instead and
// faulted in by one request: a few faults for the whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brenvik {

// The smallest buffer worth a huge page of its own.
inline constexpr std::size_t kFreshBufferBytes = std::size_t{256} << 10;

// Makes the empty `buffer` hold room for `size` bytes. From kFreshBufferBytes
// on, the room is backed by huge pages where the system offers them and
// faulted in at once; the capacity may then exceed `size` by up to 2 MiB,
// unused, though the rest of the last huge page is resident all the same.
inline void reserveFresh(std::vector<std::uint8_t>& buffer, std::size_t size) {
#if defined(__linux__)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (size < kFreshBufferBytes || size > SIZE_MAX - 2 * kHugePage || page == 0 || page >= kHugePage) {
        buffer.reserve(size);
        return;
    }
    // A block of whole huge pages but for one small page: the C library maps
    // it as a whole number of huge pages (its bookkeeping takes the rest of
    // the small page), which the system puts on a huge page boundary. The
    // block then fills its huge pages but for the bookkeeping at its start
    // and the slack at its end.
    const std::size_t whole = (size + page + kHugePage - 1) / kHugePage * kHugePage;
    buffer.reserve(whole - page);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = begin + buffer.capacity();
    std::uintptr_t first = begin & ~(kHugePage - 1);
    std::uintptr_t last = (end + kHugePage - 1) & ~(kHugePage - 1);
    const bool filled = begin - first < page && last - end < page;
    if (!filled) {
        // Placed otherwise (another C library, a block from the heap): only
        // the huge pages inside the buffer.
        first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        last = end & ~(kHugePage - 1);
    }
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        // The first huge page already holds the small page of the
        // bookkeeping, so a fault would fill the rest of it with small pages:
        // it is made one huge page at once (MADV_COLLAPSE, Linux 6.1; the C
        // library's headers may not name it yet). Older systems refuse the
        // request and keep the small pages.
        constexpr int kCollapse = 25;
        if (filled) madvise(reinterpret_cast<void*>(first), kHugePage, kCollapse);
    }
    // Faulted in at once, as far as the bytes that will be used reach.
    const std::uintptr_t from = begin & ~(page - 1);
    const std::uintptr_t to = (begin + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
#else
    buffer.reserve(size);
#endif
}

}  // namespace brenvik
