// One half of a program made of two relocatable objects that both carry the system layer, as
// veltra.o and kurvixfile.o do.
#include <string>

#include "replace_file.h"

void writeFromObjectA(const std::string& target, const std::string& bytes) {
    sys::replaceFile(target, bytes);
}

void registerFromObjectA(const std::string& path) {
    sys::RemoveOnExit(path).keepUntilExit();
}
