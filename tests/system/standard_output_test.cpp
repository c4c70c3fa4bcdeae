// Standard output as a program takes it: the first failed write is kept with its errno until
// the end, through real targets (/dev/full, a pipe without its reader, a file size limit, a
// closed descriptor, a regular file), each in a forked copy whose descriptor 1 is the target.
#include "standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "forked.h"
#include "temp_dir.h"
#include "unique_fd.h"

namespace {

enum class Target { FullDevice, PipeWithoutReader, FileSizeLimit, Closed, RegularFile };

struct OutputCase {
    const char* name;
    Target target;
    size_t bytes;  // written through std::cout, in lines of 64
    int error;     // what closeStandardOutput() returns
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

std::string lines(size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += std::string(63, 'a' + static_cast<char>(text.size() / 64 % 26)) + "\n";
    }
    return text.substr(0, bytes);
}

// Makes the target descriptor 1 of this (forked) process; false when that fails.
bool becomeTarget(Target target, const std::string& file) {
    if (target == Target::Closed) {
        return ::close(STDOUT_FILENO) == 0;
    }
    int fd = -1;
    if (target == Target::FullDevice) {
        fd = ::open("/dev/full", O_WRONLY);
    } else if (target == Target::PipeWithoutReader) {
        int ends[2];
        if (::pipe(ends) != 0) {
            return false;
        }
        ::close(ends[0]);
        fd = ends[1];
        // A shell started with SIGPIPE ignored hands that on; the write then fails with EPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    } else {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (target == Target::FileSizeLimit) {
            const rlimit limit{1000, 1000};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return false;
            }
        }
    }
    return fd >= 0 && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && ::close(fd) == 0;
}

class StandardOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutput, KeepsTheFirstFailureWithItsReason) {
    const OutputCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("out");
    Forked child([&](const auto& ready) {
        if (!becomeTarget(c.target, file)) {
            return 2;
        }
        sys::takeStandardOutput("probe");
        // Flushed in the middle too, as std::endl does, so that a failure comes before the end.
        const std::string text = lines(c.bytes);
        std::cout << text.substr(0, text.size() / 2) << std::flush << text.substr(text.size() / 2);
        ready(std::to_string(sys::closeStandardOutput()));
        return 0;
    });
    EXPECT_EQ(child.waitReady(), std::to_string(c.error));
    EXPECT_EQ(endOf(child.wait()), "exit 0");
    if (c.target == Target::RegularFile) {
        EXPECT_EQ(readFile(file), lines(c.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, StandardOutput,
                         testing::Values(OutputCase{"FullDeviceOneLine", Target::FullDevice, 64, ENOSPC},
                                         OutputCase{"FullDeviceMoreThanABuffer", Target::FullDevice, 200000, ENOSPC},
                                         OutputCase{"PipeWithoutReader", Target::PipeWithoutReader, 64, EPIPE},
                                         OutputCase{"BeyondTheFileSizeLimit", Target::FileSizeLimit, 200000, EFBIG},
                                         OutputCase{"ClosedAndWritten", Target::Closed, 64, EBADF},
                                         OutputCase{"ClosedAndNothingWritten", Target::Closed, 0, 0},
                                         OutputCase{"RegularFileComplete", Target::RegularFile, 200000, 0},
                                         OutputCase{"RegularFileNothingWritten", Target::RegularFile, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed descriptor 1 is held, so that a file the program opens next does not take its place
// and receive what the program prints.
TEST(StandardOutputClosed, NoFileTakesItsPlace) {
    TempDir dir;
    const std::string file = dir.file("log");
    Forked child([&](const auto& ready) {
        ::close(STDOUT_FILENO);
        sys::takeStandardOutput("probe");
        const sys::UniqueFd log(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        std::cout << "for standard output\n" << std::flush;
        ready(std::to_string(log.get()) + " " + std::to_string(sys::closeStandardOutput()));
        return 0;
    });
    const std::string note = child.waitReady();
    EXPECT_EQ(endOf(child.wait()), "exit 0");
    EXPECT_NE(note.substr(0, note.find(' ')), "1");
    EXPECT_EQ(note.substr(note.find(' ') + 1), std::to_string(EBADF));
    EXPECT_EQ(readFile(file), "");
}

// At the end of a program that took its standard output (return from main or exit), a failure
// turns status 0 into 1 with the message, and keeps a failure status the program had already.
TEST(StandardOutputAtEnd, TurnsSuccessIntoFailureWithTheMessage) {
    for (const int status : {0, 3}) {
        int errors[2];
        ASSERT_EQ(::pipe(errors), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(errors[0]);
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, STDOUT_FILENO) != STDOUT_FILENO || ::dup2(errors[1], STDERR_FILENO) < 0) {
                ::_exit(2);
            }
            sys::takeStandardOutput("probe");
            std::cout << "lost\n";
            // The end itself runs the check, before anything else at exit would.
            std::exit(status);
        }
        ::close(errors[1]);
        std::string message;
        char buffer[256];
        for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
            message.append(buffer, static_cast<size_t>(got));
        }
        ::close(errors[0]);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_EQ(endOf(raw), "exit " + std::to_string(status == 0 ? 1 : status));
        EXPECT_EQ(message, "probe: Fehler beim Schreiben der Standardausgabe: No space left on device\n");
    }
}

}  // namespace
