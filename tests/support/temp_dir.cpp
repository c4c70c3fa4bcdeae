/*
 * Gives tests a directory that lives as long as its object, and helpers to read, write, look up
 * and list files.
 */
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, hence a writable array.
    char pattern[] = "/tmp/veltra-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes, bool executable) {
    // The temporary stream closes at the end of this statement, before the mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (executable) {
        ::chmod(path.c_str(), 0755);
    }
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> dirEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
