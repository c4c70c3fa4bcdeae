#include "output_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string expandHome(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (path.compare(0, 2, "~/") == 0 && home != nullptr && *home != '\0') {
        return home + path.substr(1);
    }
    return path;
}

}  // namespace

OutputCheck checkOutputFile(const std::string& path) {
    OutputCheck check;
    check.file = expandHome(path);
    const int made = ::open(check.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made >= 0) {
        ::close(made);
        ::unlink(check.file.c_str());
        return check;
    }
    if (errno != EEXIST) {
        check.problem = errno;
        return check;
    }
    check.existed = true;
    // O_NONBLOCK keeps a FIFO from holding the run up.
    const int existing = ::open(check.file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0) {
        check.problem = errno;
        return check;
    }
    ::close(existing);
    return check;
}
