#include "measurement_reading.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "kurvix_error.h"
#include "measurement_file.h"

namespace {

// kurvix's texts begin with its name; here the file's path stands there.
std::string withoutKurvixHead(const std::string& text) {
    const std::string head = "Kurvix: ";
    std::string plain = text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
    while (!plain.empty() && plain.back() == '\n') {
        plain.pop_back();
    }
    return plain;
}

}  // namespace

bool readMeasurement(const std::string& path, DataHeader& header, DataBody& body, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + " kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = path + " kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    try {
        MeasurementFile decoded = decodeMeasurementFile(bytes.data(), bytes.size());
        for (const Report& warning : decoded.warnings) {
            std::cerr << "veltra-fit: " << path << ": " << withoutKurvixHead(warning.text) << std::endl;
        }
        header = decoded.header;
        body = std::move(decoded.body);
    } catch (const KurvixError& refused) {
        error = path + ": " + withoutKurvixHead(refused.what());
        return false;
    }
    return true;
}
