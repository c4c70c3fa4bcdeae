#pragma once

#include <string>
#include <vector>

// A fresh directory under /tmp, removed with its content at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes, bool executable = false);
bool fileExists(const std::string& path);
// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> dirEntries(const std::string& dir);
