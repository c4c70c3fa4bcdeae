#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"

// Init files for ngspice that each run a shell command leaving a marker, planted in every place
// ngspice could look for one when its library starts: the working folder, HOME, SPICE_SCRIPTS,
// SPICE_LIB_DIR/scripts and the home folder of the password entry. Each place gets all three
// names ngspice knows (.spiceinit, spice.rc, spinit).
//
// ngspice reads spinit from SPICE_SCRIPTS before SPICE_LIB_DIR/scripts, and the password
// entry's .spiceinit only when the working folder has none; so that every place is read by a
// library that honours init files, there are two plantings, each for a process of its own.
class PlantedInitFiles {
public:
    enum class Places {
        WorkingFolderAndScripts,  // the working folder, HOME and SPICE_SCRIPTS (with SPICE_LIB_DIR)
        HomesAndLibrary           // an empty working folder, HOME, SPICE_LIB_DIR and the password entry's home
    };

    // Plants the files below dir. For HomesAndLibrary the password entry's home is replaced, for
    // this process and the children it starts from now on, by a folder of dir: a private mount
    // namespace with a bind mount (root only; see homeReplaced()).
    PlantedInitFiles(const TempDir& dir, Places places);
    ~PlantedInitFiles();
    PlantedInitFiles(const PlantedInitFiles&) = delete;
    PlantedInitFiles& operator=(const PlantedInitFiles&) = delete;

    // The folder to start the program in.
    const std::string& workingFolder() const { return work; }
    // HOME, SPICE_SCRIPTS and SPICE_LIB_DIR as the program gets them (nullopt: unset).
    const std::map<std::string, std::optional<std::string>>& environment() const { return env; }
    // Sets that environment in this process.
    void applyEnvironment() const;
    // For HomesAndLibrary: whether the password entry's home could be replaced, else why not.
    bool homeReplaced(std::string& why) const;
    // The markers the planted commands left: "<place>-<file>" each, none when nothing ran.
    std::vector<std::string> ran() const;

private:
    std::string work;
    std::string markers;
    std::string passwordHome;  // mounted over, empty when not
    std::string notReplaced;
    std::map<std::string, std::optional<std::string>> env;
};

// The planting's name, for test names and messages.
std::string placesName(PlantedInitFiles::Places places);
void PrintTo(PlantedInitFiles::Places places, std::ostream* os);
