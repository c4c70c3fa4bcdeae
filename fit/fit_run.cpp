#include "fit_run.h"

#include <sys/stat.h>

#include <cerrno>

#include "fit_report.h"
#include "measurement_reading.h"
#include "readings.h"

bool analyseMeasurement(const std::string& path, FitAnalysis& analysis, std::string& error) {
    FitAnalysis result;
    DataBody body;
    if (!readMeasurement(path, result.header, body, result.warnings, error)) {
        return false;
    }
    if (!familyFromFile(result.header, body, result.family, error)) {
        error = path + " ist keine Schar von Ausgangskennlinien: " + error;
        return false;
    }
    Readings readings = readingsFromFamily(result.family);
    const std::string rawPath = rawReadingsPath(path);
    struct stat info {};
    if (::stat(rawPath.c_str(), &info) == 0 || errno != ENOENT) {
        DataHeader rawHeader;
        DataBody rawBody;
        std::vector<std::string> rawWarnings;
        Readings raw;
        std::string why;
        if (readMeasurement(rawPath, rawHeader, rawBody, rawWarnings, why) &&
            (readingsFromRawFile(rawHeader, rawBody, raw, why) || (why = rawPath + ": " + why, false)) &&
            (readingsMatchFamily(raw, result.family, why) ||
             (why = rawPath + " passt nicht zu " + path + ": " + why, false))) {
            result.warnings.insert(result.warnings.end(), rawWarnings.begin(), rawWarnings.end());
            readings = std::move(raw);
            result.fromRawReadings = true;
        } else {
            result.warnings.push_back("Die Rohmesswerte werden nicht verwendet (" + why + "); angepasst wird " + path +
                                      " allein");
        }
    }
    result.fit = fitSquareLaw(readings);
    if (!result.fit.converged) {
        error = "Die Anpassung an " + path + " konvergiert nicht (" + result.fit.failure +
                "); es werden keine Werte ausgegeben.";
        return false;
    }
    result.warnings.insert(result.warnings.end(), result.fit.warnings.begin(), result.fit.warnings.end());
    result.readings = std::move(readings);
    analysis = std::move(result);
    return true;
}
