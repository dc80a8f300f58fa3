// The program's version and build, as `--version`, the About box and the update check show them.
#pragma once

#include <QString>

namespace tessera {

inline constexpr char kVersion[] = "1.0.0";

// The source revision the program was built from ("unknown" outside a git checkout) and the build type.
QString buildId();

}  // namespace tessera
