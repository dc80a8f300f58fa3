// The application menu on the main window's menu bar: the download-folder settings, the update check, the
// log upload, Close Window (Ctrl+W) and Quit (Ctrl+Q); beside it Help with About. Each item calls the
// delegate's action; the log upload's item is off while an upload runs.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>

class AppDelegate;

class QVApplicationMenu final : public QMenu {
    Q_OBJECT
  public:
    QVApplicationMenu(AppDelegate *delegate, QWidget *parent = nullptr);

    QAction *downloadFolderAction = nullptr;
    QAction *checkForUpdateAction = nullptr;
    QAction *uploadLogAction = nullptr;
    QAction *closeWindowAction = nullptr;
    QAction *quitAction = nullptr;
};

class QVHelpMenu final : public QMenu {
    Q_OBJECT
  public:
    QVHelpMenu(AppDelegate *delegate, QWidget *parent = nullptr);

    QAction *aboutAction = nullptr;
};

// Puts the menu and the Help menu on the window's menu bar (once per window) and returns the first.
QVApplicationMenu *installApplicationMenu(QMainWindow *window, AppDelegate *delegate);
