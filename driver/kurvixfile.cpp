#include "kurvixfile.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "zmf_format.h"

extern char** environ;

namespace {

constexpr uint16_t fullScale = zmf::valMask;

void putLittleEndian(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void putDot(std::string& out, const Dot& dot) {
    // Values above the format's 10 bits are stored at full scale, so they never reach the curve bits.
    const uint16_t x = std::min(dot.getX(), fullScale);
    const uint16_t y = std::min(dot.getY(), fullScale);
    out.push_back(static_cast<char>((x >> 8) | (dot.getCurve() << (zmf::indexShift - 8))));
    out.push_back(static_cast<char>(x & 0xFF));
    out.push_back(static_cast<char>(y >> 8));
    out.push_back(static_cast<char>(y & 0xFF));
}

int runAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "./kurvix", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void KurvixFile::addDot(Dot& dot) {
    dots.push_back(dot);
}

void KurvixFile::addDot(Dot&& dot) {
    dots.push_back(dot);
}

void KurvixFile::setQuadrant(uint8_t value) {
    if (value < 1 || value > 4) {
        throw std::range_error("Ungueltiger Quadrant");
    }
    quadrant = value;
}

void KurvixFile::prepStr(std::string& text, uint8_t width) {
    if (text.size() > width) {
        throw std::runtime_error("Zu grosser String.");
    }
    if (text.size() < width) {
        text.push_back('\n');
        text.resize(width, '\0');
    }
}

void KurvixFile::writeToFile(std::string filename) {
    prepStr(unitX, zmf::unitWidth);
    prepStr(descX, zmf::labelWidth);
    prepStr(unitY, zmf::unitWidth);
    prepStr(descY, zmf::labelWidth);
    prepStr(unitPara, zmf::unitWidth);
    prepStr(descPara, zmf::labelWidth);

    std::string bytes;
    bytes.reserve(zmf::headerSize + zmf::pointSize * dots.size());
    bytes.push_back(headerStart);
    bytes += signature;
    bytes += dataType;
    putLittleEndian(bytes, version);
    putLittleEndian(bytes, subversion);
    bytes.push_back(static_cast<char>(functionType & 0xFF));
    bytes.push_back(static_cast<char>(quadrant));
    putLittleEndian(bytes, refX);
    putLittleEndian(bytes, refY);
    putLittleEndian(bytes, paraFirstCurve);
    putLittleEndian(bytes, paraStepWidth);
    bytes += unitX + descX + unitY + descY + unitPara + descPara;
    bytes.push_back(headerEnd);
    bytes.resize(zmf::headerSize, '\0');
    for (const Dot& dot : dots) {
        putDot(bytes, dot);
    }

    std::ofstream file(filename, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + filename);
    }
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) {
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + filename);
    }
}

void KurvixFile::startKurvix(std::string filename) {
    startKurvix(std::move(filename), {});
}

void KurvixFile::startKurvix(std::string filename, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"kurvix", "--in", filename};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (runAndWait(args) != 0) {
        throw std::runtime_error("Fehler beim Aufruf von kurvix");
    }
}
