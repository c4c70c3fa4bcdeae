// Replace-when-complete through real nodes: FIFOs, device nodes, sockets, another user's link,
// a full file system, a file size limit and signals during the write.
#include "replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "forked.h"
#include "temp_dir.h"

namespace {

// Uses lstat rather than stat, so a symbolic link is described as the link itself and not as what
// it points to. A path that does not exist leaves the structure zeroed, so its mode matches no
// file type.
struct stat lstatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// The folder's names, to see that nothing was left beside the target.
std::vector<std::string> names(const TempDir& dir) {
    // The expected lists in the tests stand in byte order, in which "k-modell.zmf" comes before
    // "k.json" because '-' is lower than '.'.
    return dirEntries(dir.path());
}

// Sets the umask for one scope. The mask belongs to the whole process, so the destructor must put
// the old one back even when a fatal assertion leaves the test early; otherwise later tests would
// create files with other modes.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so setting the new one and saving the old one is a
    // single call.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }

private:
    mode_t previous;
};

TEST(ReplaceFile, NewFileGetsTheUmasksModeAndAReplacedOneKeepsItsMode) {
    TempDir dir;
    // A new file's 0666 loses the bits of 027, which gives the 0640 expected below.
    const ScopedUmask mask(027);
    sys::replaceFile(dir.file("new.zmf"), "fresh");
    EXPECT_EQ(readFile(dir.file("new.zmf")), "fresh");
    EXPECT_EQ(lstatOf(dir.file("new.zmf")).st_mode & 07777, 0640u);

    // The mode 0604 is one the umask would not let through: masked by 027 it would be 0600.
    // Finding 0604 afterwards therefore shows that the mode was carried over from the old file and
    // not made anew.
    writeFile(dir.file("old.zmf"), "old");
    ::chmod(dir.file("old.zmf").c_str(), 0604);
    const ino_t before = lstatOf(dir.file("old.zmf")).st_ino;
    // The producer form: the content arrives in pieces through the sink and must end up joined in
    // the order of the calls.
    sys::replaceFile(dir.file("old.zmf"), [](const sys::Sink& sink) {
        sink("first ");
        sink("second");
    });
    EXPECT_EQ(readFile(dir.file("old.zmf")), "first second");
    EXPECT_EQ(lstatOf(dir.file("old.zmf")).st_mode & 07777, 0604u);
    // A different inode shows that a new file took over the name, and that the old one was not
    // rewritten in place.
    EXPECT_NE(lstatOf(dir.file("old.zmf")).st_ino, before);
    EXPECT_EQ(names(dir), (std::vector<std::string>{"new.zmf", "old.zmf"}));
}

// What may not be replaced, made in the test's own folder.
struct Node {
    const char* name;
    // Creates the node at the given path, which does not exist before the call.
    std::function<void(const std::string& path)> make;
    // The errno value that the refusal must carry, EISDIR for a folder and EEXIST for the other
    // kinds.
    int code;
    // The German words that end the message, article included.
    const char* kind;
};

// GoogleTest prints the parameter of a failed case through this operator; without it the report
// would show the raw bytes of the structure.
std::ostream& operator<<(std::ostream& out, const Node& node) {
    return out << node.name;
}

class RefusedNode : public ::testing::TestWithParam<Node> {};

TEST_P(RefusedNode, IsLeftUntouchedWithAMessageAndItsCode) {
    const Node& node = GetParam();
    TempDir dir;
    const std::string target = dir.file("target");
    node.make(target);
    const struct stat before = lstatOf(target);
    // The check alone must refuse as well, so that a caller can ask before it has any content to
    // write.
    EXPECT_THROW(sys::checkReplaceable(target), sys::ReplaceError);
    try {
        sys::replaceFile(target, "new content");
        FAIL() << "replaced " << node.name;
    } catch (const sys::ReplaceError& e) {
        EXPECT_EQ(e.code(), node.code);
        EXPECT_EQ(e.path(), target);
        // The text is built from the path, the step that failed and the reason, with a colon and a
        // space between them.
        EXPECT_EQ(std::string(e.what()), target + ": wird nicht ersetzt: keine reguläre Datei, sondern " + node.kind);
    }
    // The same inode, type and device number rule out that the node was removed and made again.
    // The folder listing then shows that no new file stayed beside it.
    const struct stat after = lstatOf(target);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(names(dir), std::vector<std::string>{"target"});
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RefusedNode,
    ::testing::Values(
        Node{"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EEXIST, "eine FIFO"},
        Node{"device",
             [](const std::string& p) {
                 if (::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) {
                     GTEST_SKIP() << "mknod needs CAP_MKNOD";
                 }
             },
             EEXIST, "ein Gerät"},
        Node{"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, EISDIR, "ein Ordner"},
        Node{"socket",
             [](const std::string& p) {
                 const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 // The address was zeroed and at most all but its last byte is filled, so the path
                 // stays terminated. Binding is what creates the node in the folder, and it stays
                 // there after the descriptor is closed.
                 p.copy(address.sun_path, sizeof address.sun_path - 1);
                 ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                 ::close(fd);
             },
             EEXIST, "ein Socket"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, ALinkIsReplacedAndNotFollowed) {
    TempDir dir;
    writeFile(dir.file("elsewhere"), "not mine to change");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("target").c_str()), 0);
    sys::replaceFile(dir.file("target"), "new");
    // lstat does not follow links, so a regular file here means that the link itself is gone.
    EXPECT_TRUE(S_ISREG(lstatOf(dir.file("target")).st_mode));
    EXPECT_EQ(readFile(dir.file("target")), "new");
    EXPECT_EQ(readFile(dir.file("elsewhere")), "not mine to change");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"elsewhere", "target"}));
}

// Another user's link in a sticky folder that everyone may write to, as /tmp: refused, as the
// kernel's protected_symlinks would; the same link made by the writer's own user is replaced.
TEST(ReplaceFile, AnotherUsersLinkInAStickyWorldWritableFolderIsRefused) {
    // Only root can take on another user's id in the child below.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's link needs root";
    }
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so the sticky bit and write permission for
    // everyone are set explicitly.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ::chmod(dir.path().c_str(), 0755);
    writeFile(dir.file("victim"), "precious");
    // The link is made in a child because giving up root cannot be undone, and the test process
    // still needs its own user for the rest.
    Forked planter([&](const auto&) {
        // The group must change first: once the user id is no longer root's, the process may not
        // change its group any more.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 2;
        }
        return ::symlink(dir.file("victim").c_str(), (shared + "/out.png").c_str()) == 0 ? 0 : 3;
    });
    ASSERT_EQ(endOf(planter.wait()), "exit 0");
    // Without this the refusal below could have another cause than the foreign owner.
    ASSERT_EQ(lstatOf(shared + "/out.png").st_uid, 65534u);

    EXPECT_THROW(sys::checkReplaceable(shared + "/out.png"), sys::ReplaceError);
    try {
        sys::replaceFile(shared + "/out.png", "plot");
        FAIL() << "replaced another user's link";
    } catch (const sys::ReplaceError& e) {
        EXPECT_EQ(e.code(), EACCES);
        EXPECT_EQ(e.step(), "wird nicht ersetzt");
    }
    EXPECT_TRUE(S_ISLNK(lstatOf(shared + "/out.png").st_mode));
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
    EXPECT_EQ(dirEntries(shared), std::vector<std::string>{"out.png"});

    // The counterpart in the same folder: a link of the writer's own is accepted, and so is a name
    // that does not exist yet.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), (shared + "/mine.png").c_str()), 0);
    EXPECT_NO_THROW(sys::checkReplaceable(shared + "/mine.png"));
    EXPECT_NO_THROW(sys::checkReplaceable(shared + "/absent.png"));
    sys::replaceFile(shared + "/mine.png", "plot");
    EXPECT_EQ(readFile(shared + "/mine.png"), "plot");
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
}

TEST(ReplaceFile, AFullFileSystemLeavesTheOldFileAndNoNewOne) {
    TempDir dir;
    const std::string mountPoint = dir.file("small");
    ::mkdir(mountPoint.c_str(), 0700);
    // The file system holds 64 KiB and the content written below is 1 MiB, so the space must run
    // out during the write.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    }
    const std::string target = mountPoint + "/k.csv";
    writeFile(target, "old table");
    std::string failure;
    int code = 0;
    try {
        sys::replaceFile(target, std::string(1 << 20, 'x'));
    } catch (const sys::ReplaceError& e) {
        failure = e.step();
        code = e.code();
    }
    // Content and listing are read before the unmount, since the files vanish with the tmpfs; the
    // expectations follow once it is gone.
    const std::string after = readFile(target);
    const std::vector<std::string> left = dirEntries(mountPoint);
    ::umount(mountPoint.c_str());
    EXPECT_EQ(failure, "Schreiben fehlgeschlagen");
    EXPECT_EQ(code, ENOSPC);
    EXPECT_EQ(after, "old table");
    EXPECT_EQ(left, std::vector<std::string>{"k.csv"});
}

// Beyond a file size limit: with SIGXFSZ ignored the write fails and is reported; with its
// default action the program ends by it, and still nothing is left.
TEST(ReplaceFile, AFileSizeLimitIsAReportedFailureOrTheSignalsEnd) {
    for (const bool ignored : {true, false}) {
        TempDir dir;
        writeFile(dir.file("k.zmf"), "old");
        Forked child([&](const auto& ready) {
            if (ignored) {
                sys::ignoreFileSizeSignal();
            }
            // Set in the child only, so the test process keeps its own limit. The 10000 bytes
            // written below go past 4096, so the write cannot complete.
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                sys::replaceFile(dir.file("k.zmf"), std::string(10000, 'x'));
            } catch (const sys::ReplaceError& e) {
                // Cuts off the folder and the slash after it, so that the note starts with "k.zmf"
                // and can be compared with a fixed text.
                ready(std::string(e.what()).substr(dir.path().size() + 1));
                return 1;
            }
            return 0;
        });
        if (ignored) {
            EXPECT_EQ(child.waitReady(), "k.zmf: Schreiben fehlgeschlagen: File too large");
            EXPECT_EQ(endOf(child.wait()), "exit 1");
        } else {
            // Here the signal ends the child inside the write, so no exception is caught and no
            // note is sent.
            EXPECT_EQ(endOf(child.wait()), "signal " + std::to_string(SIGXFSZ));
        }
        EXPECT_EQ(readFile(dir.file("k.zmf")), "old");
        EXPECT_EQ(names(dir), std::vector<std::string>{"k.zmf"});
    }
}

TEST(ReplaceFile, AProducersExceptionReachesTheCallerAndLeavesNothing) {
    TempDir dir;
    writeFile(dir.file("k.lib"), "old card");
    EXPECT_THROW(sys::replaceFile(dir.file("k.lib"),
                                  [](const sys::Sink& sink) {
                                      // Part of the content is already handed over when the
                                      // exception comes, so there is an unfinished file to clear
                                      // away.
                                      sink("half");
                                      throw std::range_error("no model");
                                  }),
                 std::range_error);
    EXPECT_EQ(readFile(dir.file("k.lib")), "old card");
    EXPECT_EQ(names(dir), std::vector<std::string>{"k.lib"});
}

TEST(ReplaceFile, AMissingFolderIsItsErrno) {
    TempDir dir;
    try {
        sys::replaceFile(dir.file("missing/f.zmf"), "x");
        FAIL();
    } catch (const sys::ReplaceError& e) {
        // The missing folder is not created; the error names the full path asked for and keeps the
        // errno.
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  dir.file("missing/f.zmf") + ": kann nicht angelegt werden: No such file or directory");
    }
}

// A real signal while the new file is being written: the program ends by it, the new file is
// gone and the old one whole, whether the program took the signals or only the writer did.
class SignalDuringWrite : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SignalDuringWrite, RemovesTheNewFileAndKeepsTheOld) {
    const int sig = std::get<0>(GetParam());
    const bool installed = std::get<1>(GetParam());
    TempDir dir;
    writeFile(dir.file("k.zmf"), "old and whole");
    Forked child([&](const auto& ready) {
        // The default action of SIGQUIT writes a core file; a limit of 0 prevents that.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        if (installed) {
            sys::installTerminationSignals();
        }
        sys::replaceFile(dir.file("k.zmf"), [&](const sys::Sink& sink) {
            sink("half of it");
            // Reported between the two pieces, so the signal meets a half-written file. Should the
            // signal not end the child, it would finish the file after the sleep and exit with 0,
            // which the test would notice.
            ready("writing");
            ::sleep(10);
            sink("the rest");
        });
        return 0;
    });
    ASSERT_EQ(child.waitReady(), "writing");
    // The old file and the unfinished new one stand side by side at this moment.
    EXPECT_EQ(names(dir).size(), 2u);
    ::kill(child.pid(), sig);
    // The child must really die by the signal, not exit with a status of its own, so that its
    // parent can see the cause.
    EXPECT_EQ(endOf(child.wait()), "signal " + std::to_string(sig));
    EXPECT_EQ(readFile(dir.file("k.zmf")), "old and whole");
    EXPECT_EQ(names(dir), std::vector<std::string>{"k.zmf"});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWrite,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as "INT_Installed" and "INT_WriterOnly".
                             return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_Installed" : "_WriterOnly");
                         });

// In stop mode a signal does not end the write: the file is completed, and the stop is there
// for the capture routine to act on.
TEST(ReplaceFile, InStopModeTheWriteCompletes) {
    TempDir dir;
    writeFile(dir.file("k.zmf"), "old");
    Forked child([&](const auto& ready) {
        sys::installTerminationSignals(sys::SignalMode::Stop);
        sys::replaceFile(dir.file("k.zmf"), [&](const sys::Sink& sink) {
            sink("new ");
            ready("writing");
            // Waits until the signal has been noted, for about 10 s at most (1000 times 10 ms), so
            // that the last piece is written after the stop request.
            for (int i = 0; i < 1000 && sys::stopSignal() == 0; ++i) {
                ::usleep(10000);
            }
            sink("file");
        });
        // The noted signal becomes the exit status: SIGTERM is 15, hence "exit 15" below. Without
        // a signal it would be 0.
        return sys::stopSignal();
    });
    ASSERT_EQ(child.waitReady(), "writing");
    ::kill(child.pid(), SIGTERM);
    EXPECT_EQ(endOf(child.wait()), "exit 15");
    EXPECT_EQ(readFile(dir.file("k.zmf")), "new file");
    EXPECT_EQ(names(dir), std::vector<std::string>{"k.zmf"});
}

// As kurvix's plot: a child writes the new file by its path; it is renamed over the output only
// when the caller has checked it, and left uncommitted it is gone with the old output whole.
TEST(FileReplacement, AChildWritesTheNewFileByItsPath) {
    TempDir dir;
    writeFile(dir.file("k.png"), "old plot");
    ::chmod(dir.file("k.png").c_str(), 0644);
    // The incomplete drawing comes first, so the checks at the top of the second round prove that
    // the first left the old plot and no other file.
    for (const bool complete : {false, true}) {
        EXPECT_EQ(readFile(dir.file("k.png")), "old plot");
        EXPECT_EQ(names(dir), std::vector<std::string>{"k.png"});
        sys::FileReplacement output(dir.file("k.png"));
        // The new file lies in the folder of its target, so the rename stays within one file
        // system.
        EXPECT_EQ(sys::detail::folderOf(output.path()), dir.path());
        const std::string drawn = complete ? "PNG...IEND" : "PNG...";
        // The word after the script becomes $0, so the drawn text is $1 and the path $2. Passed as
        // arguments, neither is parsed as shell code.
        const sys::ExitStatus status =
            sys::runAndWait("/bin/sh", {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", drawn, output.path()});
        ASSERT_TRUE(status.success());
        const std::string written = readFile(output.path());
        // The size is tested first because the subtraction would wrap around on a shorter text.
        // "PNG..." ends in "G..." and is not committed; "PNG...IEND" is.
        if (written.size() >= 4 && written.compare(written.size() - 4, 4, "IEND") == 0) {
            output.commit();
        }
    }
    EXPECT_EQ(readFile(dir.file("k.png")), "PNG...IEND");
    EXPECT_EQ(lstatOf(dir.file("k.png")).st_mode & 07777, 0644u);
    EXPECT_EQ(names(dir), std::vector<std::string>{"k.png"});
}

// The fit's card, curves and results: all new or all old.
TEST(ReplaceFiles, AllNewOnSuccess) {
    TempDir dir;
    writeFile(dir.file("k.lib"), "old card");
    // One target exists and two do not, so replacing and creating are covered in the same call.
    sys::replaceFiles({{dir.file("k.lib"), [](const sys::Sink& s) { s("card"); }},
                       {dir.file("k-modell.zmf"), [](const sys::Sink& s) { s("curves"); }},
                       {dir.file("k.json"), [](const sys::Sink& s) { s("{}"); }}});
    EXPECT_EQ(readFile(dir.file("k.lib")), "card");
    EXPECT_EQ(readFile(dir.file("k-modell.zmf")), "curves");
    EXPECT_EQ(readFile(dir.file("k.json")), "{}");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"k-modell.zmf", "k.json", "k.lib"}));
}

// Failures in each phase: a refused node found before writing, a failed write of a later
// file, and a target that turns into a FIFO after its file is written, which is found only
// when the first target has already been switched and must get its old file back.
TEST(ReplaceFiles, AllOldOnEveryFailure) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        // Produces the second file's content; it also gets the folder, so that it can change the
        // target while the writing goes on.
        std::function<void(const TempDir&, const sys::Sink&)> second;
        int code;
    };
    const std::vector<Case> cases = {
        {"second is a FIFO", [](const TempDir& d) { ::mkfifo(d.file("k-modell.zmf").c_str(), 0600); },
         [](const TempDir&, const sys::Sink& s) { s("curves"); }, EEXIST},
        {"second cannot be written", [](const TempDir& d) { writeFile(d.file("k-modell.zmf"), "old curves"); },
         [](const TempDir&, const sys::Sink&) {
             // Stands in for a full disk: the producer itself throws the error that a failed write
             // would give.
             throw sys::ReplaceError("k-modell.zmf", "Schreiben fehlgeschlagen", "No space left on device", ENOSPC);
         },
         ENOSPC},
        {"second turns into a FIFO", [](const TempDir& d) { writeFile(d.file("k-modell.zmf"), "old curves"); },
         [](const TempDir& d, const sys::Sink& s) {
             // The content is complete before the target is swapped, so the check made ahead of
             // the writing has already passed.
             s("curves");
             ::unlink(d.file("k-modell.zmf").c_str());
             ::mkfifo(d.file("k-modell.zmf").c_str(), 0600);
         },
         EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("k.lib"), "old card");
        c.prepare(dir);
        // Taken after the preparation, so it includes the FIFO or the old curves that the case put
        // there.
        const std::vector<std::string> before = names(dir);
        // Stays 0 when nothing is thrown, which equals none of the expected codes, so a missing
        // failure is noticed too.
        int code = 0;
        try {
            sys::replaceFiles({{dir.file("k.lib"), [](const sys::Sink& s) { s("card"); }},
                               {dir.file("k-modell.zmf"), [&](const sys::Sink& s) { c.second(dir, s); }}});
        } catch (const sys::SystemError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(readFile(dir.file("k.lib")), "old card");
        EXPECT_EQ(names(dir), before);
    }
}

}  // namespace
