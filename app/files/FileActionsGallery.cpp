/*
 * Registers named gallery states, each a function that builds one widget of the file actions: the
 * folder picker with its warning, the copy overlay, two reports, two sheets and the download
 * dialog. Nothing is built until a state's function is called. The states share a root list, three
 * chosen items and, for the picker, folders served from memory. Most of them call an action on the
 * list's fileActions and then return the window which that action made, so the action has to come
 * first.
 */
#include "files/FileActionsGallery.h"

#include <QTimer>

#include "files/QVFileActions.h"
#include "files/QVFilesViewController.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "views/QVSelectPathWindowController.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The name is the last non-empty part of the path: "/Report 3.pdf" gives "Report 3.pdf", and "/"
// gives an empty name. The default bucket 5 is the private user id that the states set.
QVFileInfoPtr entry(const QString &path, bool folder, int64_t bucket = 5) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->userId = bucket;
    // Folders have a fixed picture; a file's is looked up from its name.
    f->setDefault_imageName(folder ? QStringLiteral("Folder")
                                   : QVPrivateTools::JudgeFileType(f->name, QString())
                                         .value(QStringLiteral("imagePath"))
                                         .toString());
    return f;
}

// A root list whose actions the states use; the list itself stays off screen.
QVFilesViewController *list() {
    // The ids are set before the controller exists, so it is built against the same spaces the
    // entries belong to.
    QVSingletonData::sharedManager().privateUserId = 5;
    QVSingletonData::sharedManager().publicUserId = 2;
    auto root = entry(QStringLiteral("/"), true);
    auto *c = new QVFilesViewController(QVFileListing::Root, root);
    c->setWindowTitle(QStringLiteral("Files"));
    c->resize(900, 600);
    c->viewDidLoad();
    return c;
}

// Built at the first call and then shared, so the states work on the same three objects.
const QList<QVFileInfoPtr> &chosen() {
    static const QList<QVFileInfoPtr> files = {entry(QStringLiteral("/Holiday 2024.jpg"), false),
                                               entry(QStringLiteral("/Report 3.pdf"), false),
                                               entry(QStringLiteral("/Projects"), true)};
    return files;
}

// Folders from memory: the private space's top, and what each folder holds.
void cannedFolders(const QVNasPathInfoPtr &folder, QVFolderListCompletion done) {
    const QString p = folder ? folder->operatePath : QString();
    QList<QVFileInfoPtr> out;
    if (p == QStringLiteral("/")) {
        // One name is not Latin, which is why the names are read as UTF-8.
        for (const char *n : {"Documents", "Movies", "Music", "Photos", "照片 2023"})
            out << entry("/" + QString::fromUtf8(n), true, folder->operateBucketId);
    } else {
        for (const char *n : {"Archive", "Invoices", "Letters"}) out << entry(p + "/" + n, true);
        out << entry(p + QStringLiteral("/Report 3.pdf"), false);
    }
    done(0, out);
}

}  // namespace

void addFileActionsGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["files-picker-warning"] = [] {
        QVSingletonData::sharedManager().privateUserId = 5;
        QVSingletonData::sharedManager().publicUserId = 2;
        auto *w = new QVSelectPathWindowController;
        QVSelectPathViewController *vc = w->contentViewController();
        // The lister is in place before the setup, so the picker's folders come from memory.
        vc->setLister(cannedFolders);
        vc->setupWithOperationType(1, chosen(), QVNasPathInfo::sharePath(QStringLiteral("/"), 5),
                                   [](const QVNasPathInfoPtr &) {});
        FolderTreeModel *model = vc->treeModel();
        // Once the top level is in: Documents opened and chosen, and OK pressed onto its taken names.
        QObject::connect(model->topState(), &QVListState::changed, w, [vc, model] {
            // Row 1 is used below, so at least two rows must be there. The signal can come again,
            // and the next test stops a second press once the choice has left the top.
            if (model->isTopLoading() || model->rowCount() < 2 || vc->isChecking()) return;
            if (vc->selectedPathInfo()->operatePath != QStringLiteral("/")) return;
            const QModelIndex documents = model->index(1, 0);
            vc->outlineView->expand(documents);
            vc->outlineView->setCurrentIndex(documents);
            vc->sureButtonAction();
        });
        // Ready once the warning is up (the picture waits for it).
        w->setProperty("galleryReady", false);
        // The timer is a child of the window and goes with it. It looks every 50 ms and stops
        // itself once the warning is visible.
        auto *poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, vc, poll] {
            if (!vc->errorInfoLabel->isVisible()) return;
            poll->stop();
            w->setProperty("galleryReady", true);
        });
        poll->start(50);
        return static_cast<QWidget *>(w);
    };
    m["files-copy-overlay"] = [] {
        QVFilesViewController *c = list();
        c->showProgressHUDWithProgerssWithInfo(text("QV_Remind_Copying"), text("QV_Control_Cancel"), {});
        // A fixed value, with no copy running behind it.
        c->myProgressTaskWithProgress(0.42f);
        return static_cast<QWidget *>(c);
    };
    m["files-copy-report"] = [] {
        // A copy of three items onto taken names: one refused by the device, one not agreed to, one failed.
        QVFilesViewController *c = list();
        // The report is made from a list of failures alone, one for each of the three chosen
        // items, so no copy has to run.
        c->fileActions()->showReport(
            QVCopyMoveJob::failureReport(false, chosen(),
                                         {QVOperateItemFailure::NotReplaced, QVOperateItemFailure::NameTaken,
                                          QVOperateItemFailure::Device},
                                         4));
        return static_cast<QWidget *>(c->fileActions()->report());
    };
    // A copy cancelled part-way: how much of it the device keeps.
    m["files-copy-cancelled"] = [] {
        QVFilesViewController *c = list();
        c->fileActions()->showReport(QVCopyMoveJob::cancelReport(false, true, 727, 5000));
        return static_cast<QWidget *>(c->fileActions()->report());
    };
    m["files-delete-sheet"] = [] {
        QVFilesViewController *c = list();
        c->fileActions()->askToDelete(chosen());
        return static_cast<QWidget *>(c->fileActions()->sheet());
    };
    m["files-hidden-space-sheet"] = [] {
        QVFilesViewController *c = list();
        c->fileActions()->remindUserOpenHiddenSpaceAndSetPW(chosen());
        return static_cast<QWidget *>(c->fileActions()->sheet());
    };
    m["files-download-dialog"] = [] {
        // Set before the download starts, so that the picture does not depend on a choice
        // remembered earlier.
        QVAccessData::saveIsRememberDownloadPath(false);
        QVFilesViewController *c = list();
        c->fileActions()->startMenuDownloadTask(chosen());
        return static_cast<QWidget *>(c->fileActions()->setWindowController());
    };
}
