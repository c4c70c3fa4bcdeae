#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace sys {

// The size of a transparent huge page on x86-64, to which large buffers are aligned.
inline constexpr size_t hugePageSize = size_t{1} << 21;

// One large working buffer of its own mapping: zero-filled, aligned to 2 MiB and, as far as it
// fills whole 2 MiB pages, marked for transparent huge pages where the kernel offers them (with "madvise" in
// /sys/kernel/mm/transparent_hugepage/enabled), so that faulting it in and giving it back take
// one step per 2 MiB rather than per 4 KiB page. Without huge pages it is an ordinary mapping.
// Freed as a whole by unmapLargeBuffer with the same size.
//
// bytes: the size wanted, at least 1. Returns the buffer; throws std::bad_alloc when the
// memory cannot be mapped.
inline uint8_t* mapLargeBuffer(size_t bytes) {
    constexpr size_t hugePage = hugePageSize;
    const size_t rounded = (bytes + hugePage - 1) & ~(hugePage - 1);
    if (bytes == 0 || rounded < bytes || rounded + hugePage < rounded) {
        throw std::bad_alloc();
    }
    void* mapped = ::mmap(nullptr, rounded + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // The mapping is cut down to the aligned part, so that every 2 MiB of it can be one page.
    auto* first = static_cast<uint8_t*>(mapped);
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(first) + hugePage - 1) & ~(hugePage - 1));
    if (aligned != first) {
        ::munmap(first, static_cast<size_t>(aligned - first));
    }
    const size_t tail = hugePage - static_cast<size_t>(aligned - first);
    if (tail != 0) {
        ::munmap(aligned + rounded, tail);
    }
    // Only advice: without it the pages are small. A last huge page that the buffer would fill
    // only in part stays in small pages, which only count as far as they are used.
    if (bytes >= hugePage) {
        ::madvise(aligned, bytes & ~(hugePage - 1), MADV_HUGEPAGE);
    }
    return aligned;
}

// Faults in the pages of bytes bytes from at on, a stretch of a buffer of mapLargeBuffer, so
// that several threads can each take the cost for a stretch of their own before the buffer is
// used. Asks the kernel to do it (MADV_POPULATE_WRITE, Linux 5.14 on), else writes each page's
// first byte back as it is: safe on a buffer in use as long as nobody writes the stretch at
// the same time. Throws nothing.
inline void populateLargeBuffer(uint8_t* at, size_t bytes) noexcept {
    constexpr uintptr_t smallPage = 4096;
    auto* first = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) & ~(smallPage - 1));
    const size_t length = bytes + static_cast<size_t>(at - first);
#ifdef MADV_POPULATE_WRITE
    if (::madvise(first, length, MADV_POPULATE_WRITE) == 0) {
        return;
    }
#endif
    for (size_t offset = static_cast<size_t>(at - first); offset < length; offset += smallPage) {
        volatile uint8_t* page = first + offset;
        *page = *page;
    }
}

// Gives back a buffer of mapLargeBuffer; bytes is the size it was asked for. Throws nothing.
inline void unmapLargeBuffer(uint8_t* buffer, size_t bytes) noexcept {
    constexpr size_t hugePage = hugePageSize;
    if (buffer != nullptr) {
        ::munmap(buffer, (bytes + hugePage - 1) & ~(hugePage - 1));
    }
}

}  // namespace sys
