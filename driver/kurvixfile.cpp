/*
 * Builds the whole measurement file as one byte string and hands it to sys::replaceFile, so a text
 * that is too long throws before the target is touched. fileBytes puts down the header fields in
 * their fixed order, fills the header up to its size and appends the dots in the order they were
 * added. Errors of the replacement are reworded by failWrite. Plotting is a separate step that
 * works on a file name, so the file has to be written before it.
 */
#include "kurvixfile.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "program_search.h"
#include "replace_file.h"
#include "system_error.h"
#include "zmf_format.h"

namespace {

constexpr uint16_t fullScale = zmf::valMask;

// Header numbers go low byte first: 1023 becomes FF 03. The dots use the opposite order.
void putLittleEndian(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void putDot(std::string& out, const Dot& dot) {
    // Values above the format's 10 bits are stored at full scale, so they never reach the curve bits.
    const uint16_t x = std::min(dot.getX(), fullScale);
    const uint16_t y = std::min(dot.getY(), fullScale);
    // High byte first; the curve index shares this byte with the top bits of x. A y of 1000 is
    // stored as 03 E8.
    out.push_back(static_cast<char>((x >> 8) | (dot.getCurve() << (zmf::indexShift - 8))));
    out.push_back(static_cast<char>(x & 0xFF));
    out.push_back(static_cast<char>(y >> 8));
    out.push_back(static_cast<char>(y & 0xFF));
}

// The writer's message for a failed or refused replacement of target: "Datei konnte nicht
// geschrieben werden: TARGET: REASON", with "; nichts geändert" for a node that is left as it is.
[[noreturn]] void failWrite(const std::string& target, const sys::ReplaceError& failed) {
    const std::string head = "Datei konnte nicht geschrieben werden: " + target + ": ";
    // The step's text alone tells a refusal from a failed write, so it has to match the wording
    // that sys::replaceFile uses.
    if (failed.step() != "wird nicht ersetzt") {
        throw sys::SystemError(head + failed.reason(), failed.code());
    }
    const std::string reason =
        failed.code() == EISDIR ? std::string("keine reguläre Datei, sondern ein Verzeichnis") : failed.reason();
    throw sys::SystemError(head + reason + "; nichts geändert", failed.code());
}

// A text field of the header: text, a line feed, then zero bytes up to width.
void padTo(std::string& text, uint8_t width) {
    if (text.size() > width) {
        throw std::runtime_error("Zu grosser String.");
    }
    // A text of exactly width bytes gets no line feed. Padding a padded text again therefore
    // changes nothing, which matters because writeToFile pads the fields and fileBytes then pads
    // its copies.
    if (text.size() < width) {
        text.push_back('\n');
        text.resize(width, '\0');
    }
}

// Works on a copy, which lets fileBytes stay const.
std::string padded(std::string text, uint8_t width) {
    padTo(text, width);
    return text;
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
    padTo(text, width);
}

std::string KurvixFile::fileBytes() const {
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
    bytes += padded(unitX, zmf::unitWidth) + padded(descX, zmf::labelWidth) + padded(unitY, zmf::unitWidth) +
             padded(descY, zmf::labelWidth) + padded(unitPara, zmf::unitWidth) + padded(descPara, zmf::labelWidth);
    bytes.push_back(headerEnd);
    // Fills the rest of the header with zero bytes, so the first dot starts at headerSize whatever
    // the fields above take up.
    bytes.resize(zmf::headerSize, '\0');
    for (const Dot& dot : dots) {
        putDot(bytes, dot);
    }
    return bytes;
}

void KurvixFile::writeToFile(std::string filename) {
    // Pads the members themselves, so the getters return the padded texts after a write.
    prepStr(unitX, zmf::unitWidth);
    prepStr(descX, zmf::labelWidth);
    prepStr(unitY, zmf::unitWidth);
    prepStr(descY, zmf::labelWidth);
    prepStr(unitPara, zmf::unitWidth);
    prepStr(descPara, zmf::labelWidth);
    const std::string bytes = fileBytes();
    try {
        sys::replaceFile(filename, bytes);
    } catch (const sys::ReplaceError& failed) {
        failWrite(filename, failed);
    }
}

void KurvixFile::startKurvix(std::string filename) {
    startKurvix(std::move(filename), {});
}

void KurvixFile::startKurvix(std::string filename, const std::vector<std::string>& extraArgs) {
    // The first element is the program's own name, as argv[0]; the extra arguments come last,
    // after the input file.
    std::vector<std::string> args = {"kurvix", "--in", filename};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    runFoundProgram("kurvix", args);
}
