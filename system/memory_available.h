#pragma once

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace sys {

// How many bytes this process may still allocate before the machine or one of its limits says
// no: the least of MemAvailable in /proc/meminfo (RAM the kernel can give without swapping),
// the address-space and data limits (RLIMIT_AS, RLIMIT_DATA, less what the process already
// maps) and the cgroup's memory.max less its memory.current (cgroup v2). Each source that cannot
// be read is left out; empty when none can. Never throws; reads a few small files, no blocking.
inline std::optional<uint64_t> availableMemoryBytes() {
    std::optional<uint64_t> least;
    const auto consider = [&least](uint64_t bytes) {
        if (!least || bytes < *least) {
            least = bytes;
        }
    };
    const auto firstNumber = [](const std::string& path) -> std::optional<uint64_t> {
        std::ifstream in(path);
        uint64_t value = 0;
        if (in >> value) {
            return value;
        }
        return std::nullopt;
    };
    {
        std::ifstream meminfo("/proc/meminfo");
        std::string line;
        while (std::getline(meminfo, line)) {
            unsigned long long kib = 0;
            if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) {
                consider(static_cast<uint64_t>(kib) * 1024);
                break;
            }
        }
    }
    // What the process maps now counts against RLIMIT_AS; its data segment against RLIMIT_DATA
    // (approximated by the same: the heap and anonymous mappings dominate both).
    uint64_t mapped = 0;
    {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        if (statm >> pages) {
            mapped = pages * 4096;
        }
    }
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const uint64_t cap = limit.rlim_cur;
            consider(cap > mapped ? cap - mapped : 0);
        }
    }
    {
        std::ifstream cgroup("/proc/self/cgroup");
        std::string line;
        while (std::getline(cgroup, line)) {
            if (line.rfind("0::", 0) != 0) {
                continue;
            }
            const std::string folder = "/sys/fs/cgroup" + line.substr(3);
            std::ifstream maxFile(folder + "/memory.max");
            std::string max;
            if (maxFile >> max && max != "max") {
                const std::optional<uint64_t> cap = firstNumber(folder + "/memory.max");
                const std::optional<uint64_t> used = firstNumber(folder + "/memory.current");
                if (cap) {
                    const uint64_t current = used.value_or(0);
                    consider(*cap > current ? *cap - current : 0);
                }
            }
            break;
        }
    }
    return least;
}

// bytes in the unit a user reads at a glance, with a decimal comma: "24 GB", "1,5 GB", "312 MB",
// "12 kB", "100 B" (decimal units, one decimal below 10 of the unit).
inline std::string memoryText(uint64_t bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    std::ostringstream text;
    if (unit == 0 || value >= 10) {
        text << static_cast<uint64_t>(std::llround(value));
    } else {
        const long tenths = std::lround(value * 10);
        text << tenths / 10;
        if (tenths % 10 != 0) {
            text << ',' << tenths % 10;
        }
    }
    text << ' ' << units[unit];
    return text.str();
}

}  // namespace sys
