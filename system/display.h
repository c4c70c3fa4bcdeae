#pragma once

#include <cstdlib>

namespace sys {

// Whether a window can be shown: DISPLAY or WAYLAND_DISPLAY is set and not empty. Reads the
// environment; throws nothing.
inline bool displayAvailable() noexcept {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace sys
