/*
 * Hands a set of result files to the replacement layer in one call and turns its exceptions into a
 * German message. Each file's own writer runs inside that call, filling the new file through the
 * sink it is given.
 */
#include "result_set.h"

#include <exception>

namespace {

// veltra-fit's wording of the layer's failures.
std::string describe(const sys::ReplaceError& failed) {
    const std::string refusal = "keine reguläre Datei";
    // The wording hangs on the exact text of the step and the start of the reason, so changes to
    // either in the layer must be matched here.
    if (failed.step() != "wird nicht ersetzt") {
        return failed.path() + " kann nicht geschrieben werden: " + failed.reason();
    }
    if (failed.reason().compare(0, refusal.size(), refusal) == 0) {
        return failed.path() + " ist " + failed.reason() + "; es wird nicht ersetzt.";
    }
    return failed.path() + " wird nicht ersetzt: " + failed.reason() + ".";
}

}  // namespace

bool writeResultSet(const std::vector<ResultFile>& files, std::string& error) {
    // Remembers which writer ran last, since a plain exception carries no path; it stays null
    // until the first writer starts.
    const std::string* writing = nullptr;
    std::vector<sys::NewFile> set;
    set.reserve(files.size());
    for (const ResultFile& file : files) {
        set.push_back({file.path, [&writing, &file](const sys::Sink& sink) {
                           writing = &file.path;
                           file.write(sink);
                       }});
    }
    try {
        sys::replaceFiles(set);
        return true;
    } catch (const sys::ReplaceError& failed) {
        error = describe(failed);
    } catch (const std::exception& e) {
        error = (writing != nullptr ? *writing : std::string()) + " kann nicht geschrieben werden: " + e.what();
    }
    return false;
}
