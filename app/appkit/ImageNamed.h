// Images of the application's resources by name (":/images/<name>.png", "@2x" variants beside them).
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

namespace appkit {

// The picture of that name, or a null pixmap when the resources hold none. Names without a picture of
// their own come from the table of themed icons (a name ending in "_w" is the same icon drawn white, for
// selected entries on the accent colour).
QPixmap imageNamed(const QString &name);

// The themed icon that stands for an image name, or "" when the table has none.
QString themeIconName(const QString &name);
// Every name of that table (tests walk it).
QStringList themedImageNames();

}  // namespace appkit

namespace appkit {
// Registers the widgets' resources (images); called by every lookup, safe to call again.
void initResources();
}  // namespace appkit
