#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "unique_fd.h"

// Points linkPath at device. Only a symbolic link is replaced, even if something else takes its
// place meanwhile: the new link is exchanged with what is there, and when that turns out to be
// no symbolic link it is exchanged back and left as it is. False with a German message in error.
bool placeLink(const std::string& linkPath, const std::string& device, std::string& error);

// Removes the link, unless something else has taken its place meanwhile.
void removeLink(const std::string& linkPath, const std::string& device);

// The request log, written through a descriptor it owns. A symbolic link at the path is not
// followed when it lies in a sticky folder that everyone may write to and belongs neither to
// this user nor to the folder's owner, as the kernel's protected_symlinks would refuse it.
class LogFile {
public:
    LogFile() : out(&buffer) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates or empties the file at path; false with a German message in error.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return buffer.fd.valid(); }
    std::ostream& stream() { return out; }

private:
    struct DescriptorBuffer : std::streambuf {
        sys::UniqueFd fd;
        char data[4096];
        DescriptorBuffer() { setp(data, data + sizeof data); }
        int_type overflow(int_type c) override;
        int sync() override;
    };

    DescriptorBuffer buffer;
    std::ostream out;
};
