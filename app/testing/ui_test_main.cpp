// The widget tests' main: offscreen platform, a private HOME and XDG folders, no session bus, animations
// off, a QApplication whose event loop the tests spin while they wait.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <string>

#include "appkit/Animations.h"
#include "appkit/AppStyle.h"
#include "appkit/PlainWidgets.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "test_home.h"
#include "tools/Localizer.h"

int main(int argc, char **argv) {
    const std::string h = enterPrivateHome("appui-test");
    if (h.empty()) return 2;
    if (getenv("QV_SESSION_BUS") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // else: a private one
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The texts in English whatever the desktop's language, unless a test chooses another; the pictures of
    // the window tests (QV_WINDOW_SHOTS) are taken in the desktop's language.
    if (getenv("QV_WINDOW_SHOTS") == nullptr) setenv("LANGUAGE", "en", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("qvnas"));
    QCoreApplication::setApplicationName(QStringLiteral("appui_tests"));
    QStandardPaths::setTestModeEnabled(true);
    appkit::Animations::setEnabled(false);
    appkit::installAppStyle();  // the program's style: its focus frames and default buttons
    appkit::keepKeyboardWithQuestions();
    // Qt's own dialogs in the pictures' language too, as the program has them.
    if (getenv("QV_WINDOW_SHOTS") != nullptr) Localizer::installQtTranslations();
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    plat::MainQueue::close();
    plat::WorkPool::global().waitForDone(10000);
    plat::WorkPool::markLane().waitForDone(10000);
    QDir(QString::fromStdString(h)).removeRecursively();
    return rc;
}
