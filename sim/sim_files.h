#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "replace_file.h"
#include "unique_fd.h"

// Points linkPath at device. Only a symbolic link is replaced, even if something else takes its
// place meanwhile: the new link is exchanged with what is there, and when that turns out to be
// no symbolic link it is exchanged back and left as it is. False with a German message in error.
bool placeLink(const std::string& linkPath, const std::string& device, std::string& error);

// Removes the link, unless something else has taken its place meanwhile.
void removeLink(const std::string& linkPath, const std::string& device);

// The request log. A regular file at the path (or none yet) is written anew beside it and put
// in its place by finish(), so that an old log stays as it was until the new one is complete,
// and is never emptied by a run that fails. A path that names no regular file (/dev/full, a
// FIFO, a terminal) is written directly; every write is checked there too. A symbolic link is
// followed to the file it names, and that file replaced; not, however, a link in a sticky folder
// that everyone may write to that belongs neither to this user nor to the folder's owner, as the
// kernel's protected_symlinks would refuse it.
class LogFile {
public:
    LogFile() : out(&buffer) {}
    // Without finish(), a new file is removed and the old log stays; a node written directly
    // gets what is buffered.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Prepares the log for path; false with a German message in error.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return buffer.replacement.has_value() || buffer.fd.valid(); }
    std::ostream& stream() { return out; }

    // Writes the rest and puts the new log in place (or closes the node written directly).
    // False with a German message in error when any write failed or the log cannot be put in
    // place; an old log then stays as it was. The log is closed afterwards either way.
    bool finish(std::string& error);

private:
    struct LogBuffer : std::streambuf {
        std::optional<sys::FileReplacement> replacement;
        sys::UniqueFd fd;  // the node written directly
        int writeError = 0;
        char data[4096];
        LogBuffer() { setp(data, data + sizeof data); }
        int_type overflow(int_type c) override;
        int sync() override;
    };

    std::string given;
    LogBuffer buffer;
    std::ostream out;
};
