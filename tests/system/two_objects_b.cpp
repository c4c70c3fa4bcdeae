// The other half, and the program: the layer's state must exist once, whichever object
// registered a path and whichever cleans up.
#include <cstdio>
#include <string>

#include "child_process.h"
#include "replace_file.h"

void writeFromObjectA(const std::string& target, const std::string& bytes);
void registerFromObjectA(const std::string& path);

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string folder = argv[1];
    writeFromObjectA(folder + "/a", "from a");
    sys::replaceFile(folder + "/b", "from b");
    registerFromObjectA(folder + "/a");
    sys::cleanUpNow();
    std::FILE* a = std::fopen((folder + "/a").c_str(), "r");
    std::FILE* b = std::fopen((folder + "/b").c_str(), "r");
    const bool shared = a == nullptr && b != nullptr;
    if (a != nullptr) {
        std::fclose(a);
    }
    if (b != nullptr) {
        std::fclose(b);
    }
    return shared && sys::runAndWait("/bin/true", {"true"}).success() ? 0 : 1;
}
