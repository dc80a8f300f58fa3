// The application menu on the main window's menu bar: the download-folder settings, the update check and
// the log upload. Each item calls the delegate's action; the log upload's item is off while an upload runs.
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
};

// Puts the menu on the window's menu bar (once per window) and returns it.
QVApplicationMenu *installApplicationMenu(QMainWindow *window, AppDelegate *delegate);
