/*
 * Runs a body in a forked child that is joined to the test by a one-way pipe: the child writes
 * notes ended by a newline, and the parent reads them back one per call. Waiting for the end also
 * clears the pid, so the destructor kills and reaps only a child that nobody has waited for. Notes
 * still in the pipe can be read after that, until the object goes.
 */
#include "forked.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

Forked::Forked(const Body& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(ends[0]);
        const int out = ends[1];
        // Each body starts from the default actions, however the test runner was started.
        sigset_t mask;
        sigemptyset(&mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
            ::signal(sig, SIG_DFL);
            sigaddset(&mask, sig);
        }
        ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
        int status = 99;
        try {
            status = body([out](const std::string& note) {
                const std::string line = note + "\n";
                (void)!::write(out, line.data(), line.size());
            });
        } catch (...) {
            status = 99;
        }
        ::_exit(status);
    }
    ::close(ends[1]);
    notes = ends[0];
}

Forked::~Forked() {
    if (child > 0) {
        ::kill(child, SIGKILL);
        wait();
    }
    if (notes >= 0) {
        ::close(notes);
    }
}

std::string Forked::waitReady() {
    std::string note;
    while (true) {
        pollfd entry{notes, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) {
            return "";
        }
        char c = 0;
        // One byte per read, so that a further note already in the pipe is left for the next call.
        const ssize_t got = ::read(notes, &c, 1);
        if (got <= 0 || c == '\n') {
            return got <= 0 ? "" : note;
        }
        note.push_back(c);
    }
}

int Forked::wait() {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be given to another process, which the destructor must not kill.
    child = -1;
    return status;
}

std::string endOf(int status) {
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}
