/*
 * Writes a capture file and tells when it replaced another.
 */
#include "capture_file.h"

#include <sys/stat.h>

#include "kurvixfile.h"

void writeCapture(KurvixFile& file, const std::string& path, std::ostream& notices) {
    struct stat info {};
    // Checked before the write, which creates path; lstat also counts a dangling link.
    const bool existed = ::lstat(path.c_str(), &info) == 0;
    file.writeToFile(path);
    if (existed) {
        notices << "[Veltra] Hinweis: die vorhandene Datei " << path << " wurde ersetzt." << std::endl;
    }
}

std::string partialName(const std::string& path) {
    return path + ".teil";
}
