/*
 * Prints one line per serial adapter with its state. The candidates are first gathered from the
 * argument, the environment and three /dev patterns, and only then probed and printed, so a folder
 * that cannot be read yields an error and no partial list. One adapter can appear on several
 * lines, since entries are not merged.
 */
#include "device_list.h"

#include <glob.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "usart.h"

namespace {

struct Entry {
    std::string label;  // how the line names it
    std::string path;
};

// The paths that match pattern, sorted; false when a folder on the way could not be read.
bool matches(const char* pattern, std::vector<std::string>& paths, std::string& failure) {
    glob_t found{};
    const int result = ::glob(pattern, GLOB_ERR, nullptr, &found);
    // Saved at once, because globfree and later calls may change errno.
    const int reason = errno;
    for (size_t i = 0; result == 0 && i < found.gl_pathc; ++i) {
        paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    // A missing folder, such as /dev/serial/by-id, counts as no match; other reasons, such as
    // denied access, are errors.
    if (result == GLOB_ABORTED && reason != ENOENT && reason != ENOTDIR) {
        failure = std::string(pattern) + ": " + std::strerror(reason);
        return false;
    }
    return result == 0 || result == GLOB_NOMATCH || result == GLOB_ABORTED;
}

// " -> target" for a link, empty for anything else.
std::string linkTarget(const std::string& path) {
    // realpath allocates the result with malloc, hence std::free as deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // Null, for instance for a dangling link, gives no target; the state text then tells why
    // opening fails.
    if (resolved == nullptr || path == resolved.get()) {
        return "";
    }
    return std::string(" -> ") + resolved.get();
}

std::string stateText(const DeviceLook& look) {
    switch (look.state) {
    case DeviceLook::State::Free:
        return "frei";
    case DeviceLook::State::Busy:
        return "belegt (von einem anderen Programm benutzt)";
    case DeviceLook::State::Unusable:
        break;
    }
    return std::string("nicht zu öffnen: ") + std::strerror(look.error) +
           (look.hint != nullptr ? std::string(". ") + look.hint : std::string());
}

}  // namespace

int listDevices(const std::string& device, std::ostream& out, std::ostream& err) {
    std::vector<Entry> entries;
    if (!device.empty()) {
        entries.push_back({"--device " + device, device});
    }
    const char* configured = std::getenv("VELTRA_DEVICE");
    // A variable set to nothing counts as unset.
    if (configured != nullptr && configured[0] != '\0') {
        entries.push_back({std::string("VELTRA_DEVICE=") + configured, configured});
    }
    std::string failure;
    for (const char* pattern : {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
        std::vector<std::string> paths;
        if (!matches(pattern, paths, failure)) {
            err << "[Veltra] Fehler: Adapter nicht auflistbar: " << failure << std::endl;
            return 1;
        }
        for (const std::string& path : paths) {
            entries.push_back({path, path});
        }
    }
    for (const Entry& entry : entries) {
        out << entry.label << linkTarget(entry.path) << ": " << stateText(USART::lookAt(entry.path)) << "\n";
    }
    // A given --device suppresses this hint even if its path does not exist.
    if (entries.empty()) {
        out << "Kein Adapter gefunden: weder VELTRA_DEVICE gesetzt noch /dev/serial/by-id/*, /dev/ttyUSB* oder "
               "/dev/ttyACM* vorhanden. Die virtuelle Platine: veltra-sim --link /tmp/veltra & "
               "dann veltra-demo --device /tmp/veltra\n";
    }
    out << std::flush;
    return 0;
}
