// Every scene the application loads by storyboard name and identifier.
#include <QString>
#include <QWidget>

#include "devicechoice/QVDeviceChoiceWindowController.h"
#include "login/QVLoginWindowController.h"
#include "mainwindow/QVMainWindowController.h"
#include "shares/QVShareWindowController.h"
#include "shell/MenuWindows.h"
#include "views/QVSelectPathWindowController.h"

namespace appkit {

// Makes a window from a storyboard name and identifier by looking the pair up in a fixed table and
// calling that row's factory; an unknown pair gives null, and each match gives a new window that
// the caller has to look after.
QWidget *instantiateBuiltIn(const QString &storyboard, const QString &identifier) {
    struct Row {
        const char *storyboard;
        const char *identifier;
        QWidget *(*make)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers; the casts give them
    // all the return type make needs. No window is built until a row is called.
    static const Row kRows[] = {
        {"Login", "QVLoginWindowController",
         [] { return static_cast<QWidget *>(new QVLoginWindowController); }},
        {"DeviceChoice", "QVDeviceChoiceWindowController",
         [] { return static_cast<QWidget *>(new QVDeviceChoiceWindowController); }},
        {"Main", "QVMainWindowController", [] { return static_cast<QWidget *>(new QVMainWindowController); }},
        {"QVUpdaterWindow", "QVUpdaterWindowController",
         [] { return static_cast<QWidget *>(new QVUpdaterWindowController); }},
        {"QVSetWindow", "QVSetWindowController",
         [] { return static_cast<QWidget *>(new QVSetWindowController); }},
        {"QVSelectPath", "QVSelectPathWindowController",
         [] { return static_cast<QWidget *>(new QVSelectPathWindowController); }},
        {"Share", "QVShareWindowController",
         [] { return static_cast<QWidget *>(new QVShareWindowController); }},
    };
    for (const Row &r : kRows) {
        // Both parts must match, case included: "Main" with "QVLoginWindowController" finds
        // nothing.
        if (storyboard == QLatin1String(r.storyboard) && identifier == QLatin1String(r.identifier))
            return r.make();
    }
    return nullptr;
}

}  // namespace appkit
