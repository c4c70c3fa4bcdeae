/*
 * Mounts a tmpfs for the lifetime of the object and can fill it up; a failed mount does not throw
 * but leaves mounted false, which also keeps the destructor from unmounting.
 */
#include "small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unique_fd.h"

SmallTmpfs::SmallTmpfs(const std::string& at, const std::string& size) : dir(at) {
    ::mkdir(dir.c_str(), 0755);
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted) {
        ::umount2(dir.c_str(), MNT_DETACH);
    }
}

void SmallTmpfs::fill() const {
    const sys::UniqueFd fd(::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'f');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    // Single bytes use up whatever room is left once a whole block no longer goes in.
    while (::write(fd.get(), block.data(), 1) > 0) {
    }
}
