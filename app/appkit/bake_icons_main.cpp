// qv-bake-icons OUTDIR: renders every picture of the themed-image table from the installed Breeze theme at
// twice its size into OUTDIR/themed/<name>.png and writes OUTDIR/themed.qrc naming them, for the program's
// resources. Fails, naming it, on an icon the theme cannot draw.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>

#include "appkit/ThemedImages.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv-bake-icons OUTDIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("breeze"));
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out + QStringLiteral("/themed"))) {
        std::fprintf(stderr, "qv-bake-icons: cannot make %s/themed\n", argv[1]);
        return 1;
    }
    QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/\">\n");
    int failed = 0;
    for (const appkit::ThemedImage &t : appkit::kThemedImages) {
        const QIcon icon = QIcon::fromTheme(QLatin1String(t.icon));
        const QPixmap p = icon.isNull() ? QPixmap() : icon.pixmap(QSize(t.size, t.size), 2.0);
        const QString file = QStringLiteral("themed/%1.png").arg(QLatin1String(t.name));
        if (p.isNull() || !p.save(out + QLatin1Char('/') + file, "PNG")) {
            std::fprintf(stderr,
                         "qv-bake-icons: the theme draws no \"%s\" (for %s): breeze-icon-theme and "
                         "libqt6svg6 installed? (scripts/install-deps)\n",
                         t.icon, t.name);
            ++failed;
            continue;
        }
        qrc += QStringLiteral("    <file>%1</file>\n").arg(file);
    }
    qrc += QStringLiteral("  </qresource>\n</RCC>\n");
    if (failed > 0) return 1;
    QFile f(out + QStringLiteral("/themed.qrc"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream(&f) << qrc;
    return 0;
}
