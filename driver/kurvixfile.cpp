/*
 * Gathers dots and header settings in memory, turns them into one byte string and puts that in the
 * target's place with a rename; it can then run kurvix on a file as a child process. A write pads
 * the texts, builds header and dots, then writes, syncs, closes and renames a temporary file, in
 * that order. System call failures on that path travel in errno until failWrite turns them into an
 * exception. Starting kurvix passes on only the file's name, so the dots must have been written
 * before.
 */
#include "kurvixfile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "program_search.h"
#include "system_error.h"
#include "zmf_format.h"

extern char** environ;

namespace {

constexpr uint16_t fullScale = zmf::valMask;

void putLittleEndian(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// Packs a dot into four bytes, high byte first, unlike the little-endian header numbers. The curve
// index shares the first byte with the top bits of x: x = 1023 on curve 0 gives 0x03, 0xFF.
void putDot(std::string& out, const Dot& dot) {
    // Values above the format's 10 bits are stored at full scale, so they never reach the curve bits.
    const uint16_t x = std::min(dot.getX(), fullScale);
    const uint16_t y = std::min(dot.getY(), fullScale);
    out.push_back(static_cast<char>((x >> 8) | (dot.getCurve() << (zmf::indexShift - 8))));
    out.push_back(static_cast<char>(x & 0xFF));
    out.push_back(static_cast<char>(y >> 8));
    out.push_back(static_cast<char>(y & 0xFF));
}

// Failure of one step of writing the file named target; errno holds the reason, which the
// exception carries too.
[[noreturn]] void failWrite(const std::string& target) {
    // Taken before the message is built, because the string work may change errno.
    const int reason = errno;
    throw sys::SystemError("Datei konnte nicht geschrieben werden: " + target + ": " + std::strerror(reason), reason);
}

// "a.zmf" gives ".", "/a.zmf" gives "/" and "/tmp/a.zmf" gives "/tmp".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside target, created with O_EXCL so that nothing already there is followed
// or reused; its mode is the umask's, as for any new file.
int createBeside(const std::string& target, std::string& path) {
    // Only a name already taken leads to another try; any other error returns at once with its
    // errno. After 100 taken names errno is still EEXIST for the caller to report.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        path = target + ".neu" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// write may accept only part of the bytes, so the loop resumes at done. On false, errno holds a
// reason; a write of 0 bytes sets none itself, hence EIO.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; the file is already in place, so a failure here is not one of the write.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces target with bytes in one step: the old file stays whole until the new one is
// complete on disk, and no partial file is left behind on any failure.
void replaceFile(const std::string& target, const std::string& bytes) {
    std::string partial;
    const int fd = createBeside(target, partial);
    if (fd < 0) {
        failWrite(target);
    }
    // Synced before the rename, so that a crash cannot leave the target's name on data that never
    // reached the disk.
    const bool complete = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept here because the close below may overwrite errno.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    // The short circuit matters: the rename runs only after a complete write and a successful
    // close, so errno belongs to whichever of those two failed last.
    if (!complete || !closed || ::rename(partial.c_str(), target.c_str()) != 0) {
        const int reason = !complete ? writeError : errno;
        ::unlink(partial.c_str());
        // Restored because unlink may have changed it and failWrite reads it.
        errno = reason;
        failWrite(target);
    }
    syncDirectory(directoryOf(target));
}

// Starts the file at program, while args[0] is merely the name the child sees. Returns the exit
// status, 0 to 255, or -1 when the start or the wait fails or a signal ended the child.
int runAndWait(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void KurvixFile::addDot(Dot& dot) {
    dots.push_back(dot);
}

void KurvixFile::addDot(Dot&& dot) {
    dots.push_back(dot);
}

void KurvixFile::setQuadrant(uint8_t value) {
    if (value < 1 || value > 4) {
        throw std::range_error("Ungueltiger Quadrant");
    }
    quadrant = value;
}

// A text of exactly width bytes gets no line feed and stays as it is. Padding therefore changes
// nothing the second time, and the same object can be written repeatedly.
void KurvixFile::prepStr(std::string& text, uint8_t width) {
    if (text.size() > width) {
        throw std::runtime_error("Zu grosser String.");
    }
    if (text.size() < width) {
        text.push_back('\n');
        text.resize(width, '\0');
    }
}

// Pads the members themselves, so the text getters return padded texts afterwards.
void KurvixFile::writeToFile(std::string filename) {
    prepStr(unitX, zmf::unitWidth);
    prepStr(descX, zmf::labelWidth);
    prepStr(unitY, zmf::unitWidth);
    prepStr(descY, zmf::labelWidth);
    prepStr(unitPara, zmf::unitWidth);
    prepStr(descPara, zmf::labelWidth);

    std::string bytes;
    bytes.reserve(zmf::headerSize + zmf::pointSize * dots.size());
    bytes.push_back(headerStart);
    bytes += signature;
    bytes += dataType;
    putLittleEndian(bytes, version);
    putLittleEndian(bytes, subversion);
    bytes.push_back(static_cast<char>(functionType & 0xFF));
    bytes.push_back(static_cast<char>(quadrant));
    putLittleEndian(bytes, refX);
    putLittleEndian(bytes, refY);
    putLittleEndian(bytes, paraFirstCurve);
    putLittleEndian(bytes, paraStepWidth);
    bytes += unitX + descX + unitY + descY + unitPara + descPara;
    bytes.push_back(headerEnd);
    // Fills the header with zeros to its fixed size, so the first dot starts at headerSize.
    bytes.resize(zmf::headerSize, '\0');
    for (const Dot& dot : dots) {
        putDot(bytes, dot);
    }

    replaceFile(filename, bytes);
}

void KurvixFile::startKurvix(std::string filename) {
    startKurvix(std::move(filename), {});
}

void KurvixFile::startKurvix(std::string filename, const std::vector<std::string>& extraArgs) {
    std::string searched;
    const std::string program = findProgram("kurvix", searched);
    if (program.empty()) {
        throw std::runtime_error("Fehler beim Aufruf von kurvix: kein Programm kurvix gefunden, gesucht in " +
                                 searched);
    }
    std::vector<std::string> args = {"kurvix", "--in", filename};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const int status = runAndWait(program, args);
    if (status != 0) {
        throw std::runtime_error("Fehler beim Aufruf von kurvix: " + program +
                                 (status < 0 ? " liess sich nicht starten oder endete durch ein Signal"
                                             : " endete mit Status " + std::to_string(status)));
    }
}
