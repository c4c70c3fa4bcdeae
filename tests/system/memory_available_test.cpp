// How much memory a process may still take: a limit set in a child is seen, less what the child
// already maps; and the size as a user reads it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "forked.h"
#include "memory_available.h"

namespace {

TEST(MemoryAvailable, MachineHasSomeAndNoMoreThanItsMemory) {
    const std::optional<uint64_t> bytes = sys::availableMemoryBytes();
    ASSERT_TRUE(bytes.has_value());
    const uint64_t physical = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    EXPECT_GT(*bytes, 0u);
    EXPECT_LE(*bytes, physical);
}

// In a child under RLIMIT_AS of 3 GB (or RLIMIT_DATA): at most the limit, and less by what it maps.
class MemoryLimit : public testing::TestWithParam<int> {};

TEST_P(MemoryLimit, IsTheLimitLessWhatTheProcessMaps) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory and cannot run under an address-space limit";
#endif
    const int resource = GetParam();
    Forked child([resource](const auto&) {
        const uint64_t limit = uint64_t{3} << 30;
        rlimit cap{limit, limit};
        if (::setrlimit(resource, &cap) != 0) {
            return 10;
        }
        const std::optional<uint64_t> bytes = sys::availableMemoryBytes();
        if (!bytes) {
            return 11;
        }
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            return 12;
        }
        std::fclose(statm);
        const uint64_t mapped = static_cast<uint64_t>(pages) * 4096;
        // What the process maps is taken off; a few pages of slack for what reading the files mapped.
        if (*bytes > limit - mapped + (uint64_t{1} << 20) || *bytes + (uint64_t{64} << 20) < limit - mapped) {
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimit, testing::Values(RLIMIT_AS, RLIMIT_DATA),
                         [](const auto& info) { return info.param == RLIMIT_AS ? "AddressSpace" : "Data"; });

TEST(MemoryText, ReadsAtAGlance) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 kB"},
        {1500, "1,5 kB"},
        {12'345, "12 kB"},
        {312'000'000, "312 MB"},
        {9'940'000'000, "9,9 GB"},
        {9'960'000'000, "10 GB"},
        {24'000'000'000, "24 GB"},
        {uint64_t{4} << 40, "4,4 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(sys::memoryText(bytes), text) << bytes;
    }
}

}  // namespace
