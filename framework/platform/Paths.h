// Every folder the framework uses, from the XDG locations (a test's temporary HOME moves all of them).
#pragma once

#include <QFileDevice>
#include <QString>

namespace plat {

class Paths final {
  public:
    Paths() = delete;
    static QString cacheLocation();    // $XDG_CACHE_HOME/<org>/<app>: the user's caches
    static QString appDataLocation();  // $XDG_DATA_HOME/<org>/<app>
    static QString documents();        // appDataLocation()/Documents
    static QString downloads();        // the user's download folder
    // The modes of a file the user asked for (a saved picture): 0666 less the umask the process started
    // with. The program narrows its own umask for what it writes for itself; a file made under it gets
    // these set explicitly.
    static QFileDevice::Permissions userFilePermissions();
};

}  // namespace plat
