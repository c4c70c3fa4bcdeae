/*
 * Builds byte strings in serial order and the driver's expected start-up text, where startLines
 * completes what startHead leaves open.
 */
#include "wire.h"

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string word(unsigned w) {
    // 0x1234 becomes the bytes 34 12; bits above the sixteenth are lost.
    return bytes({static_cast<int>(w & 0xFF), static_cast<int>(w >> 8)});
}

std::string startHead(const std::string& device) {
    return "[Veltra] Verwende Adapter: " + device +
           "\n[Veltra] Stelle Verbindung mit Adapter her... OK\n[Veltra] Teste Verbindung... ";
}

std::string startLines(const std::string& device) {
    return startHead(device) + "OK\n[Veltra] AVR Firmware Version: 1.4.2 um 14:32:07 Uhr (Veltra Rev. C)\n";
}
