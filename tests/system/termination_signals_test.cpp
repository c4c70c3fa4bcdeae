// The owner of the termination signals, in forked copies of the test process that real
// signals end.
#include "termination_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "forked.h"
#include "temp_dir.h"

namespace {

// Sets the core file limit of the calling process to zero. SIGQUIT and SIGXFSZ dump core by
// default, so a child that ends by them could otherwise leave a core file behind. It is called
// inside the forked child, so the test process keeps its own limit.
void noCoreFiles() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// A run's folder with two files in it, and a file beside it.
void makeRunFiles(const TempDir& dir) {
    ::mkdir(dir.file("run").c_str(), 0700);
    writeFile(dir.file("run/curve0"), "a");
    writeFile(dir.file("run/curve1"), "b");
    writeFile(dir.file("new"), "partial");
}

// The parameter is the signal number; each instance sends it to a newly forked child.
class EachTerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(EachTerminationSignal, RemovesWhatIsRegisteredAndEndsWithTheSignal) {
    const int sig = GetParam();
    TempDir dir;
    makeRunFiles(dir);
    writeFile(dir.file("kept"), "unregistered");
    Forked child([&](const auto& ready) {
        noCoreFiles();
        sys::installTerminationSignals();
        sys::RemoveOnExit folder(dir.file("run"), sys::RemoveOnExit::Kind::Folder);
        sys::RemoveOnExit file(dir.file("new"));
        // Reported only after both registrations, so the parent cannot send the signal before
        // there is something to clean up.
        ready("registered");
        // pause() returns whenever a handler returns, so it sits in a loop: only the signal itself
        // may end the child.
        while (true) {
            ::pause();
        }
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "registered");
    ::kill(child.pid(), sig);
    // The wait status must show death by the signal, not an exit code, so the clean-up has to be
    // followed by the signal's default action. For SIGTERM the text is "signal 15".
    EXPECT_EQ(endOf(child.wait()), "signal " + std::to_string(sig));
    EXPECT_FALSE(fileExists(dir.file("run")));
    EXPECT_FALSE(fileExists(dir.file("new")));
    // The unregistered neighbour must survive: the clean-up takes the registered paths and not the
    // folder around them.
    EXPECT_EQ(readFile(dir.file("kept")), "unregistered");
}

// sigabbrev_np gives the name without its SIG prefix, so the SIGINT case ends in "INT".
INSTANTIATE_TEST_SUITE_P(Signals, EachTerminationSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The order is proved through the file system. The reader can make its mark in the folder only if
// the folder is still there after its input ended, and it then renames the mark to a place
// outside, where it outlives the folder. If the folder went first, "reader-ended" would be
// missing.
TEST(TerminationSignals, ARegisteredChildIsEndedBeforeThePathsGo) {
    TempDir dir;
    makeRunFiles(dir);
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals();
        sys::RemoveOnExit folder(dir.file("run"), sys::RemoveOnExit::Kind::Folder);
        int input[2];
        if (::pipe(input) != 0) {
            return 2;
        }
        const pid_t reader = ::fork();
        if (reader == 0) {
            // Like gnuplot: ends at the end of its input, and only then lets go of the folder.
            ::close(input[1]);
            char c;
            // read() returns 0 only once every write end of the pipe is closed. The reader
            // therefore closed its own copy of input[1] first; otherwise it would keep its own
            // input open and never leave this loop.
            while (::read(input[0], &c, 1) > 0) {
            }
            writeFile(dir.file("run/seen-end"), "yes");
            ::rename(dir.file("run/seen-end").c_str(), dir.file("reader-ended").c_str());
            ::_exit(0);
        }
        ::close(input[0]);
        // Pairs the reader's pid with the one write end still open. The reader can end only after
        // this descriptor is closed.
        sys::EndChildOnExit registration(reader, input[1]);
        ready(std::to_string(reader));
        while (true) {
            ::pause();
        }
        return 0;
    });
    const std::string reader = child.waitReady();
    // An empty text would make std::stoi throw further down, so the test stops here if no pid
    // came.
    ASSERT_FALSE(reader.empty());
    ::kill(child.pid(), SIGTERM);
    EXPECT_EQ(endOf(child.wait()), "signal 15");
    EXPECT_TRUE(fileExists(dir.file("reader-ended")));
    EXPECT_FALSE(fileExists(dir.file("run")));
    // Signal 0 sends nothing and only asks whether the process exists. A zombie would still give
    // 0, so -1 means that the reader has ended and has also been waited for.
    EXPECT_EQ(::kill(std::stoi(reader), 0), -1);
}

TEST(TerminationSignals, ASignalIgnoredAtStartStaysIgnored) {
    TempDir dir;
    writeFile(dir.file("new"), "partial");
    Forked child([&](const auto& ready) {
        ::signal(SIGHUP, SIG_IGN);
        // Must run after SIGHUP was set to be ignored, because the test is about a disposition
        // that the install finds already in place, as under nohup.
        sys::installTerminationSignals();
        sys::RemoveOnExit file(dir.file("new"));
        ready("registered");
        ::sleep(1);
        // The sleep gave the parent's SIGHUP time to arrive. Had it been handled, the child would
        // have ended and this second message would never come.
        ready(fileExists(dir.file("new")) ? "alive, file there" : "alive, file gone");
        while (true) {
            ::pause();
        }
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "registered");
    ::kill(child.pid(), SIGHUP);
    EXPECT_EQ(child.waitReady(), "alive, file there");
    ::kill(child.pid(), SIGTERM);
    // One ignored signal leaves the others in force: SIGTERM still cleans up and ends the child.
    EXPECT_EQ(endOf(child.wait()), "signal 15");
    EXPECT_FALSE(fileExists(dir.file("new")));
}

TEST(TerminationSignals, StopModeRecordsTheFirstSignalAndEndsAtTheSecondOfItsKind) {
    TempDir dir;
    writeFile(dir.file("new"), "partial");
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals(sys::SignalMode::Stop);
        sys::RemoveOnExit file(dir.file("new"));
        ready("capturing");
        // Waits at most 1000 times 10 ms, about ten seconds, for the first signal. If none is
        // recorded, the message starts with "0/" and the comparison fails instead of the test
        // hanging.
        for (int i = 0; i < 1000 && sys::stopSignal() == 0; ++i) {
            ::usleep(10000);
        }
        ready(std::to_string(sys::stopSignal()) + "/" + std::to_string(sys::stopFlag()) +
              (fileExists(dir.file("new")) ? ", file there" : ", file gone"));
        while (true) {
            ::pause();
        }
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "capturing");
    ::kill(child.pid(), SIGHUP);
    // SIGHUP is number 1, so "1/1" is the recorded signal followed by the stop flag. The file must
    // still be there, since the first signal only asks for a stop.
    EXPECT_EQ(child.waitReady(), "1/1, file there");
    ::kill(child.pid(), SIGHUP);
    EXPECT_EQ(endOf(child.wait()), "signal 1");
    EXPECT_FALSE(fileExists(dir.file("new")));
}

// Writes to a closed pipe raise SIGPIPE again and again; in stop mode each only records the
// stop, and the writes fail with EPIPE, so the program can still switch its board off.
TEST(TerminationSignals, StopModeNeverEndsAtAnotherSigpipe) {
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals(sys::SignalMode::Stop);
        int ends[2];
        if (::pipe(ends) != 0) {
            return 1;
        }
        ::close(ends[0]);
        std::string errors;
        // Three writes, because a second signal of the same kind is what ends the program for
        // SIGHUP; here the second and third must leave it running.
        for (int i = 0; i < 3; ++i) {
            // && binds tighter than ?:, so the two tests together choose the text, and errno is
            // looked at only after a write that failed.
            errors += ::write(ends[1], "x", 1) < 0 && errno == EPIPE ? "EPIPE " : "other ";
        }
        ready(errors + std::to_string(sys::stopSignal()));
        return 0;
    });
    EXPECT_EQ(child.waitReady(), "EPIPE EPIPE EPIPE " + std::to_string(SIGPIPE));
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

TEST(TerminationSignals, TheNormalEndRemovesWhatIsStillRegistered) {
    TempDir dir;
    makeRunFiles(dir);
    Forked child([&](const auto&) {
        sys::installTerminationSignals();
        // The temporary object dies at the end of this statement. keepUntilExit() lets the
        // registration outlive it, so the folder is still due for removal when the process exits.
        sys::RemoveOnExit(dir.file("run"), sys::RemoveOnExit::Kind::Folder).keepUntilExit();
        // std::exit runs exit handlers but does not unwind the stack, so no local object's
        // destructor can be what removes the folder.
        std::exit(3);
        return 0;
    });
    EXPECT_EQ(endOf(child.wait()), "exit 3");
    EXPECT_FALSE(fileExists(dir.file("run")));
    // This file was not registered in this test, so it stays.
    EXPECT_TRUE(fileExists(dir.file("new")));
}

TEST(TerminationSignals, AForkedCopyNeverRemovesItsParentsPaths) {
    TempDir dir;
    writeFile(dir.file("new"), "partial");
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals();
        sys::RemoveOnExit file(dir.file("new"));
        // The copy inherits both the handlers and the registration of the path, so SIGTERM finds
        // it set up just like its parent.
        const pid_t copy = ::fork();
        if (copy == 0) {
            while (true) {
                ::pause();
            }
        }
        ::kill(copy, SIGTERM);
        int status = 0;
        ::waitpid(copy, &status, 0);
        // Looked at only after waitpid, when the copy has ended and can no longer remove anything.
        ready(endOf(status) + (fileExists(dir.file("new")) ? ", file there" : ", file gone"));
        file.forget();
        return 0;
    });
    EXPECT_EQ(child.waitReady(), "signal 15, file there");
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

TEST(TerminationSignals, TheGuardHoldsASignalBackUntilTheSectionEnds) {
    TempDir dir;
    writeFile(dir.file("new"), "partial");
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals();
        sys::RemoveOnExit file(dir.file("new"));
        {
            const sys::BlockTerminationSignals held;
            ready("in section");
            sigset_t pending;
            sigemptyset(&pending);
            // Stays in the section until SIGINT is pending, that is, sent but held back by the
            // guard. Leaving earlier would let the section end before the signal came and prove
            // nothing. The wait is bounded at about ten seconds.
            for (int i = 0; i < 1000 && !sigismember(&pending, SIGINT); ++i) {
                ::usleep(10000);
                sigpending(&pending);
            }
            ready(fileExists(dir.file("new")) ? "section done, file there" : "section done, file gone");
        }
        // The held signal is due when the guard goes out of scope, just above. If the child got
        // past that point, it would end with "exit 0" instead of "signal 2".
        ready("after section");
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "in section");
    ::kill(child.pid(), SIGINT);
    EXPECT_EQ(child.waitReady(), "section done, file there");
    EXPECT_EQ(endOf(child.wait()), "signal 2");
    EXPECT_FALSE(fileExists(dir.file("new")));
}

// Threads that keep making and writing files in a registered folder, as kurvix's writers of
// curve files do, while a signal ends the program: from outside (SIGTERM, handled by any one
// thread) or from their own writes beyond a file size limit (SIGXFSZ in every writer at once).
struct WritersCase {
    const char* name;
    int sig;
    // True when the writers raise the signal themselves by crossing the size limit; the parent
    // then sends nothing.
    bool fromWrites;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const WritersCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalAmongWriters : public ::testing::TestWithParam<WritersCase> {};

TEST_P(SignalAmongWriters, NothingIsMadeAfterTheCleanUpAndTheFolderGoes) {
    const WritersCase& c = GetParam();
    TempDir dir;
    ::mkdir(dir.file("run").c_str(), 0700);
    Forked child([&](const auto& ready) {
        noCoreFiles();
        sys::installTerminationSignals();
        sys::RemoveOnExit folder(dir.file("run"), sys::RemoveOnExit::Kind::Folder);
        std::atomic<int> made{0};
        // Bounded (at most 64 MB in all), so that a clean-up that fails cannot fill the disk.
        const auto write = [&](int writer) {
            const std::string piece(512, 'w');
            for (int file = 0; file < 2000; ++file) {
                // A new section for each file covers its opening, its writes and its close, with a
                // checkpoint before each write.
                sys::WritingSection section;
                const std::string path = dir.file("run/w" + std::to_string(writer) + "-" + std::to_string(file));
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                // Eight pieces of 512 bytes make 4096 bytes a file. Under the 2048 byte limit the
                // first four fit and the fifth raises SIGXFSZ. Nothing is written if the file
                // could not be opened.
                for (int i = 0; fd >= 0 && i < 8; ++i) {
                    section.checkpoint();
                    (void)!::write(fd, piece.data(), piece.size());
                }
                ::close(fd);
                ++made;
            }
        };
        std::vector<std::thread> writers;
        // Starts writers 1 to 7; the child's main thread becomes writer 0 below, so eight threads
        // write in the end.
        for (int writer = 1; writer < 8; ++writer) {
            writers.emplace_back(write, writer);
        }
        // Waits for 50 finished files, so the clean-up meets a filled folder with the writers in
        // full swing.
        while (made < 50) {
            ::usleep(1000);
        }
        ready("writing");
        // The limit comes after the report, because it holds for the whole process: a writer may
        // cross it at once and end the child before a later report got out.
        if (c.fromWrites) {
            const rlimit small{2048, 2048};
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        write(0);
        for (std::thread& writer : writers) {
            writer.join();
        }
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "writing");
    if (!c.fromWrites) {
        ::kill(child.pid(), c.sig);
    }
    EXPECT_EQ(endOf(child.wait()), "signal " + std::to_string(c.sig));
    // The whole temporary folder must be empty: "run" is gone, and no writer has made anything
    // after the clean-up.
    EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAmongWriters,
                         ::testing::Values(WritersCase{"TERM", SIGTERM, false}, WritersCase{"INT", SIGINT, false},
                                           WritersCase{"XFSZ", SIGXFSZ, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A library part (the writer in a user's program) takes only signals left at their default, and
// gives them back when nothing is registered any more.
TEST(TerminationSignals, WithoutInstallOnlyDefaultSignalsAreTakenAndOnlyWhileNeeded) {
    Forked child([&](const auto& ready) {
        // Static, because a lambda used as a signal handler cannot capture a local variable;
        // volatile sig_atomic_t is a type that a handler may write.
        static volatile sig_atomic_t own = 0;
        ::signal(SIGINT, [](int) { own = 1; });
        TempDir dir;
        writeFile(dir.file("new"), "partial");
        struct sigaction term {};
        {
            // No install call comes before this, so the registration alone takes SIGTERM, which is
            // at its default. SIGINT already has a handler, which must stay in place and run at
            // the raise below.
            sys::RemoveOnExit file(dir.file("new"));
            ::raise(SIGINT);
            ::sigaction(SIGTERM, nullptr, &term);
        }
        struct sigaction after {};
        ::sigaction(SIGTERM, nullptr, &after);
        // Three facts in one line: SIGINT reached the child's own handler, SIGTERM had the layer's
        // handler while the file was registered, and it was back at SIG_DFL after the scope ended.
        ready(std::string(own ? "own handler ran" : "own handler skipped") +
              (term.sa_handler == sys::detail::onTerminationSignal ? ", taken" : ", not taken") +
              (after.sa_handler == SIG_DFL ? ", given back" : ", kept"));
        return 0;
    });
    EXPECT_EQ(child.waitReady(), "own handler ran, taken, given back");
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

}  // namespace
