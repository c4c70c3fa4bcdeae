// The buffer of its own mapping for large working data: aligned, zeroed, mapped exactly over
// its rounded size, and unchanged by faulting it in stretch by stretch.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "large_buffer.h"

namespace {

constexpr size_t hugePage = sys::hugePageSize;

bool mapped(const uint8_t* at, size_t bytes) {
    std::vector<unsigned char> resident((bytes + 4095) / 4096);
    return ::mincore(const_cast<uint8_t*>(at), bytes, resident.data()) == 0;
}

class LargeBuffer : public testing::TestWithParam<size_t> {};

TEST_P(LargeBuffer, ZeroedAlignedAndKeptWhenFaultedInByStretches) {
    const size_t bytes = GetParam();
    const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    uint8_t* buffer = sys::mapLargeBuffer(bytes);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer) % hugePage, 0u);
    EXPECT_TRUE(mapped(buffer, rounded));
    EXPECT_FALSE(mapped(buffer + rounded, 4096)) << "more than the rounded size mapped";
    EXPECT_FALSE(mapped(buffer - 4096, 4096)) << "the cut-off head still mapped";

    const std::map<size_t, uint8_t> marks = {{bytes - 1, 0x33}, {bytes / 2, 0x22}, {0, 0x11}};
    for (const auto& [at, value] : marks) {
        buffer[at] = value;
    }
    // Stretches that start and end inside pages, as a split by threads may give.
    const size_t third = bytes / 3;
    sys::populateLargeBuffer(buffer, third);
    sys::populateLargeBuffer(buffer + third, bytes - 2 * third);
    sys::populateLargeBuffer(buffer + bytes - third, third);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) {
        nonZero += buffer[i] != 0 ? 1 : 0;
    }
    for (const auto& [at, value] : marks) {
        EXPECT_EQ(buffer[at], value) << "at " << at;
    }
    EXPECT_EQ(nonZero, marks.size());

    sys::unmapLargeBuffer(buffer, bytes);
    EXPECT_FALSE(mapped(buffer, 4096));
    EXPECT_FALSE(mapped(buffer + rounded - 4096, 4096));
}

// One byte, a size across two huge pages and not a multiple of 4 KiB, and whole huge pages.
INSTANTIATE_TEST_SUITE_P(System, LargeBuffer, testing::Values(1, 3 * hugePage / 2 + 5, 4 * hugePage));

}  // namespace
