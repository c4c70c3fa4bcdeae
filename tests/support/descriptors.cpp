/*
 * Counts directory entries one by one, with the listing itself still open.
 */
#include "descriptors.h"

#include <dirent.h>

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}
