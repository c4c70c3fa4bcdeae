#pragma once

#include <string>

// A tmpfs of the given size ("64k", "2m") at a folder of the test's own, unmounted at the end.
// Needs root; available() is false where it cannot be mounted.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& at, const std::string& size);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool available() const { return mounted; }
    // Fills the file system up to its last byte.
    void fill() const;

private:
    std::string dir;
    bool mounted = false;
};
