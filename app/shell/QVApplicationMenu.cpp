/*
 * Builds the application and Help menus and puts them on a window's menu bar. Choosing an item
 * calls the matching action of the delegate, which the menus hold only weakly. The upload item is
 * also driven from the other side: the uploader switches it off and on through a callback set
 * here.
 */
#include "shell/QVApplicationMenu.h"

#include <QMenuBar>
#include <QPointer>

#include "shell/AppDelegate.h"
#include "tools/QVPrivateTools.h"

namespace {

// Menu texts are looked up by key; as the helper's name says, a missing translation shows the key.
QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

}  // namespace

QVApplicationMenu::QVApplicationMenu(AppDelegate *delegate, QWidget *parent) : QMenu(parent) {
    setObjectName(QStringLiteral("menu.application"));
    setTitle(QStringLiteral("Tessera"));
    downloadFolderAction = addAction(text("QV_Menu_Download_Folder"));
    downloadFolderAction->setObjectName(QStringLiteral("menu.downloadFolder"));
    // The platform's own key for preferences, which on some platforms is none.
    downloadFolderAction->setShortcut(QKeySequence::Preferences);
    checkForUpdateAction = addAction(text("QV_Menu_Check_For_Update"));
    checkForUpdateAction->setObjectName(QStringLiteral("menu.checkForUpdate"));
    addSeparator();
    uploadLogAction = addAction(text("QV_Menu_Upload_Log"));
    uploadLogAction->setObjectName(QStringLiteral("menu.uploadLog"));
    addSeparator();
    closeWindowAction = addAction(text("QV_Menu_Close_Window"));
    closeWindowAction->setObjectName(QStringLiteral("menu.closeWindow"));
    closeWindowAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    quitAction = addAction(text("QV_Menu_Quit"));
    quitAction->setObjectName(QStringLiteral("menu.quit"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // On macOS the role moves the item to the system's application menu; the About item below has
    // one for the same reason.
    quitAction->setMenuRole(QAction::QuitRole);

    // Guarded, because a menu may outlive the delegate; its items then do nothing.
    QPointer<AppDelegate> d(delegate);
    connect(downloadFolderAction, &QAction::triggered, this, [d] {
        if (d) d->modifyDownloadPathButtonAction();
    });
    connect(checkForUpdateAction, &QAction::triggered, this, [d] {
        if (d) d->checkForUpdate();
    });
    connect(uploadLogAction, &QAction::triggered, this, [d] {
        if (d) d->uploadApplicationLogButtonAction();
    });
    connect(closeWindowAction, &QAction::triggered, this, [d] {
        if (d) d->closeActiveWindow();
    });
    connect(quitAction, &QAction::triggered, this, [d] {
        if (d) d->requestQuit();
    });
    // Without a delegate the menu is still complete, but there is no uploader to follow.
    if (!delegate) return;
    // One upload at a time: the item follows the uploader, whichever window's menu was made last.
    QVLogUploader *uploader = delegate->logUploader();
    // The callback tells only of later changes, so a menu made during an upload must take the
    // present state first.
    uploadLogAction->setEnabled(!uploader->isRunning());
    QPointer<QAction> item(uploadLogAction);
    // There is one callback, so a newer menu replaces an older one. The guarded item lets the
    // uploader outlive the menu.
    uploader->menuItemEnabled = [item](bool enabled) {
        if (item) item->setEnabled(enabled);
    };
}

QVHelpMenu::QVHelpMenu(AppDelegate *delegate, QWidget *parent) : QMenu(parent) {
    setObjectName(QStringLiteral("menu.help"));
    setTitle(text("QV_Menu_Help"));
    aboutAction = addAction(text("QV_Menu_About"));
    aboutAction->setObjectName(QStringLiteral("menu.about"));
    aboutAction->setMenuRole(QAction::AboutRole);
    QPointer<AppDelegate> d(delegate);
    connect(aboutAction, &QAction::triggered, this, [d] {
        if (d) d->showAbout();
    });
}

QVApplicationMenu *installApplicationMenu(QMainWindow *window, AppDelegate *delegate) {
    if (!window) return nullptr;
    // A second call for the same window returns the first menu, so neither menu is added twice.
    if (auto *existing = window->menuBar()->findChild<QVApplicationMenu *>()) return existing;
    auto *menu = new QVApplicationMenu(delegate, window->menuBar());
    window->menuBar()->addMenu(menu);
    window->menuBar()->addMenu(new QVHelpMenu(delegate, window->menuBar()));
    return menu;
}
