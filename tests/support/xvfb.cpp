/*
 * Wraps a command in a shell script that takes screenshots while holding the command's input open,
 * and counts image colours with convert.
 */
#include "xvfb.h"

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Single quotes cannot hold a single quote: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

ProcessResult runUnderXvfb(const std::string& command, const std::string& shotPath, ProcessOptions options) {
    const std::string shot = quoted(shotPath);
    // Sixty rounds of 0.5 s make the 30 s; a failed convert counts as 0 colours, so the loop goes
    // on.
    const std::string script = "( for i in $(seq 60); do sleep 0.5; import -window root " + shot +
                               " 2>/dev/null; n=$(convert " + shot +
                               " -format %k info: 2>/dev/null || echo 0); [ \"$n\" -gt 16 ] && break; done; "
                               "echo e ) | " +
                               command;
    // emplace leaves a value set by the caller alone.
    options.env.emplace("XDG_RUNTIME_DIR", "/tmp");
    return runProcess({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c", script}, options);
}

int imageColours(const std::string& path) {
    const ProcessResult result = runProcess({"/usr/bin/convert", path, "-format", "%k", "info:"});
    return result.status == 0 && !result.out.empty() ? std::stoi(result.out) : 0;
}
