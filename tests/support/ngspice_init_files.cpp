/*
 * Plants init files whose commands touch marker files, so that the marker folder shows afterwards
 * which of them ngspice executed. The constructor writes the files and fills env, but changes no
 * variable of this process; that is left to applyEnvironment or to a caller that hands
 * environment() on. For HomesAndLibrary it also mounts over the password entry's home and leaves
 * the outcome in passwordHome or notReplaced, which homeReplaced and the destructor go by.
 */
#include "ngspice_init_files.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void plant(const std::string& folder, const std::string& place, const std::string& markers) {
    ::mkdir(folder.c_str(), 0700);
    for (const char* name : {".spiceinit", "spice.rc", "spinit"}) {
        // The marker's name tells place and file apart: .spiceinit planted for "home" leaves
        // "home-.spiceinit".
        writeFile(folder + "/" + name, "* planted\nshell touch " + markers + "/" + place + "-" + name + "\n");
    }
}

}  // namespace

PlantedInitFiles::PlantedInitFiles(const TempDir& dir, Places places)
    : work(dir.file("work")), markers(dir.file("markers")) {
    ::mkdir(markers.c_str(), 0700);
    ::mkdir(work.c_str(), 0700);
    ::mkdir(dir.file("lib").c_str(), 0700);
    plant(dir.file("home"), "home", markers);
    // mkdir makes a single level, so lib has to exist before lib/scripts is planted.
    plant(dir.file("lib/scripts"), "lib", markers);
    env["HOME"] = dir.file("home");
    env["SPICE_LIB_DIR"] = dir.file("lib");
    if (places == Places::WorkingFolderAndScripts) {
        plant(work, "work", markers);
        plant(dir.file("scripts"), "scripts", markers);
        env["SPICE_SCRIPTS"] = dir.file("scripts");
        return;
    }
    // Unset rather than left alone, since an inherited SPICE_SCRIPTS would be searched before the
    // planted SPICE_LIB_DIR/scripts.
    env["SPICE_SCRIPTS"] = std::nullopt;
    const passwd* entry = ::getpwuid(::getuid());
    // A home of "/" counts as none, so that nothing is mounted over the root.
    if (entry == nullptr || entry->pw_dir == nullptr || std::strcmp(entry->pw_dir, "/") == 0) {
        notReplaced = "no home folder in the password entry";
        return;
    }
    plant(dir.file("passwd-home"), "passwd-home", markers);
    // Private first, so that the bind mount stays in this namespace and nothing outside sees it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // The condition stops at the first call that fails, so errno belongs to that call.
        notReplaced = std::string("no private mount namespace: ") + std::strerror(errno);
        return;
    }
    if (::mount(dir.file("passwd-home").c_str(), entry->pw_dir, nullptr, MS_BIND, nullptr) != 0) {
        notReplaced = std::string("cannot mount over ") + entry->pw_dir + ": " + std::strerror(errno);
        return;
    }
    // Set last, after the mount has succeeded: a path in here is what makes the destructor unmount
    // it.
    passwordHome = entry->pw_dir;
}

PlantedInitFiles::~PlantedInitFiles() {
    if (!passwordHome.empty()) {
        ::umount2(passwordHome.c_str(), MNT_DETACH);
    }
}

void PlantedInitFiles::applyEnvironment() const {
    for (const auto& [name, value] : env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

bool PlantedInitFiles::homeReplaced(std::string& why) const {
    why = notReplaced;
    return !passwordHome.empty();
}

std::vector<std::string> PlantedInitFiles::ran() const {
    return dirEntries(markers);
}

std::string placesName(PlantedInitFiles::Places places) {
    return places == PlantedInitFiles::Places::HomesAndLibrary ? "HomesAndLibrary" : "WorkingFolderAndScripts";
}

void PrintTo(PlantedInitFiles::Places places, std::ostream* os) {
    *os << placesName(places);
}
