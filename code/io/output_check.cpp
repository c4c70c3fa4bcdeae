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

int outputProblem(const std::string& path) {
    const std::string file = expandHome(path);
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made >= 0) {
        ::close(made);
        ::unlink(file.c_str());
        return 0;
    }
    if (errno != EEXIST) {
        return errno;
    }
    // An existing file is opened for writing without emptying it; O_NONBLOCK keeps a FIFO
    // from holding the run up.
    const int existing = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0) {
        return errno;
    }
    ::close(existing);
    return 0;
}
