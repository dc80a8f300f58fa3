// The shared libraries the program is linked with, by Debian package, with each package's version and
// licence: made at build time from the program's own link (scripts/linked-libraries), for the About window.
#pragma once

#include <span>

namespace tessera {

struct LinkedLibrary {
    const char *package;    // the Debian package that holds the libraries (else the library's own name)
    const char *version;    // "" when unknown
    const char *licence;    // as the package's copyright file states it; "unknown" when it cannot be read
    const char *libraries;  // the library files, comma-separated
};

std::span<const LinkedLibrary> linkedLibraries();

}  // namespace tessera
