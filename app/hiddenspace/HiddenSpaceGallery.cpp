/*
 * Builds hidden-space windows and alerts in fixed states, each as a factory under a name in a map,
 * with no device behind them. A browser state puts a canned page source in place, creates the tab,
 * lets pending events run, then feeds it flow replies, selections or opened folders. The alerts,
 * the picker and the reset window are filled directly. The canned answer, the page source and the
 * session values are shared by the whole process and stay set after a state is built.
 */
#include "hiddenspace/HiddenSpaceGallery.h"

#include <QCoreApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include "hiddenspace/QVHiddenSpaceCell.h"
#include "hiddenspace/QVHiddenSpaceViewController.h"
#include "hiddenspace/QVPasswordAlertDialog.h"
#include "hiddenspace/QVResetPasswordWindowController.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "views/QVSelectPathWindowController.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}

// How the canned device answers the browser's pages.
enum class Answer { Pages, Empty, Never, Fails };
// Read when a page is asked for, not when the tab is built: a change also decides what a tab
// opened earlier gets for its next page.
Answer g_answer = Answer::Pages;

// Of the 64 entries the first five are folders; the rest take their kind from the index modulo 4,
// so entry 6 is "Contract 6.pdf" and entry 8 is "Secret 8.jpg".
QVNasResponseInfoPtr cannedPage(const QVFileListRequest &r) {
    static const char *const kinds[] = {"Secret %1.jpg", "Diary %1.mp4", "Contract %1.pdf", "Song %1.mp3"};
    const int total = g_answer == Answer::Empty ? 0 : 64;
    if (g_answer == Answer::Fails) return nullptr;  // the link is gone: no answer
    auto page = std::make_shared<QVNasFileListInfo>();
    // Clamped to the total: 50 entries asked from 60 give the last 4, and a start at 64 or beyond
    // gives an empty page.
    for (int i = r.start; i < std::min(total, r.start + r.count); ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i < 5;
        e->name =
            e->isFolder ? QStringLiteral("Folder %1").arg(i + 1) : QString::fromLatin1(kinds[i % 4]).arg(i);
        // The root's own slash is dropped before joining; otherwise its children would get
        // "//Folder 1" instead of "/Folder 1".
        e->path = (r.path == QStringLiteral("/") ? QString() : r.path) + QLatin1Char('/') + e->name;
        e->size = uint64_t(i) * 91'337;
        e->date = 1'760'000'000 + uint64_t(i) * 7200;
        e->userId = r.bucketId;
        page->fileList.append(e);
    }
    page->count = int32_t(page->fileList.size());
    page->totalCount = total;
    auto resp = std::make_shared<QVNasResponseInfo>();
    resp->responseData = QVariant::fromValue(page);
    return resp;
}

// Lets the tab's first status request (which fails without a device) land before a face is set.
void settle() {
    // Several passes, since handling one event can queue another. Nothing waits here: an answer
    // that takes longer arrives after the caller has gone on.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QVHiddenSpaceViewController *tab(Answer answer = Answer::Pages) {
    g_answer = answer;
    // Set on the class before the controller exists, so its first page request is already answered
    // from memory. The reply comes inside the request, before that call returns.
    QVHiddenSpaceDetailVC::setPageSource(
        [](const QVFileListRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            if (g_answer != Answer::Never) done(cannedPage(r));  // Never: the device has not answered yet
        });
    auto *c = new QVHiddenSpaceViewController;
    c->setWindowTitle(text("QV_Private_Title"));
    c->resize(900, 600);
    c->viewDidLoad();
    return c;
}

// The unlocked tab on its root folder.
QVHiddenSpaceViewController *unlockedTab(Answer answer = Answer::Pages) {
    // The session has to say unlocked and hold a root folder before tab() builds the controller.
    QVSingletonData::sharedManager().isLoginHideSpace = true;
    auto root = std::make_shared<QVFileInfo>();
    root->path = QStringLiteral("/");
    root->userId = 9;
    root->isFolder = true;
    QVSingletonData::sharedManager().qvHiddenSpaceInfo = root;
    QVHiddenSpaceViewController *c = tab(answer);
    c->show();
    settle();
    return c;
}

// A thumbnail in the hidden partition, as the image library leaves it: a gradient per entry.
void cannedThumbnail(QVFileInfo &e, int i) {
    QImage img(120, 90, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 120, 90);
    // Hues stay below 360, the range fromHsv accepts: entry 8 gives 376 % 360 = 16 here and 436 %
    // 360 = 76 for the other corner.
    g.setColorAt(0, QColor::fromHsv((i * 47) % 360, 140, 230));
    g.setColorAt(1, QColor::fromHsv((i * 47 + 60) % 360, 200, 150));
    p.fillRect(img.rect(), g);
    p.end();
    img.save(QVHiddenSpaceCell::thumbnailPath(e), "PNG");
}

}  // namespace

// Only registers: a widget is created when its factory is called, a new one per call. The
// factories keep no pointer to it, so disposing of it is up to the caller.
void addHiddenSpaceGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    // The password alert that the file list's hidden-space action opens.
    m["files-password-alert"] = [] {
        auto *d = new QVPasswordAlertDialog(text("QV_Private_Remind_Set_Password"),
                                            {text("QV_Private_Btn_Open"), text("QV_Control_Cancel")});
        for (ZRActiveSecureTextField *field : {d->firstTextField(), d->secendTextField()}) {
            // The text goes into both the stored input and the visible line edit, as no typing
            // happens here to carry it over.
            field->setInputStr(QStringLiteral("abc12"));
            field->secureTextField()->setText(QStringLiteral("abc12"));
        }
        d->checkPasswordIsLegal();
        return static_cast<QWidget *>(d);
    };
    m["hidden-set-panel-error"] = [] {
        QVHiddenSpaceViewController *c = tab();
        c->show();
        settle();
        c->apply(c->flow().statusReply(0, false));
        c->apply(c->flow().setPassword(QStringLiteral("abc123"), QStringLiteral("abc124")));
        return static_cast<QWidget *>(c);
    };
    // The unlocked browser's list states: loading, empty (the hidden space's words), failed, filled.
    m["hidden-browser-loading"] = [] { return static_cast<QWidget *>(unlockedTab(Answer::Never)); };
    // Empty is a real page with a total of 0, Fails is a null response, and Never is no reply at
    // all, so the browser meets three different cases.
    m["hidden-browser-empty"] = [] { return static_cast<QWidget *>(unlockedTab(Answer::Empty)); };
    m["hidden-browser-failed"] = [] { return static_cast<QWidget *>(unlockedTab(Answer::Fails)); };
    m["hidden-browser-filled"] = [] { return static_cast<QWidget *>(unlockedTab()); };
    m["hidden-lock-view"] = [] {
        QVHiddenSpaceViewController *c = tab();
        c->show();
        settle();
        c->apply(c->flow().statusReply(0, true));
        return static_cast<QWidget *>(c);
    };
    m["hidden-browser-two-deep"] = [] {
        QVSingletonData::sharedManager().isLoginHideSpace = true;
        auto root = std::make_shared<QVFileInfo>();
        root->path = QStringLiteral("/");
        root->userId = 9;
        root->isFolder = true;
        QVSingletonData::sharedManager().qvHiddenSpaceInfo = root;
        QVHiddenSpaceViewController *c = tab();
        c->show();
        settle();
        if (c->rootBrowser()) c->rootBrowser()->openFolderAtRow(1);
        settle();
        // The second level at once (a user waits the second between two openings).
        if (QVHiddenSpaceDetailVC *front = c->frontBrowser(); front && front->model()->entry(2)) {
            // The opening is done by hand: the child gets the front browser as its delegate and is
            // then pushed through it. With no front browser or no entry 2, the tab is returned as
            // deep as it got.
            auto *child = new QVHiddenSpaceDetailVC(front->model()->entry(2));
            child->setSelectedDelegate(front);
            front->hiddenSpaceFileControllerDidPush(child);
        }
        settle();
        return static_cast<QWidget *>(c);
    };
    m["hidden-browser-hover-thumbnails"] = [] {
        QVHiddenSpaceViewController *c = unlockedTab();
        QVHiddenSpaceDetailVC *b = c->rootBrowser();
        if (!b) return static_cast<QWidget *>(c);
        for (int r = 0; r < b->model()->entryCount(); ++r) {
            const QVFileInfoPtr e = b->model()->entry(r);
            if (!e->isFolder && (e->type == QVFileTypeVideo || e->type == QVFileTypePicture))
                cannedThumbnail(*e, r);
        }
        // One row marked (no buttons there), the pointer over another.
        b->tableView()->selectionModel()->select(b->model()->index(8, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        b->nameCell()->setHoverRow(6);
        // The rows may have been painted before their files existed. The cell does not remember a
        // missing file, so this repaint finds the new thumbnails and starts decoding them.
        b->tableView()->viewport()->update();
        return static_cast<QWidget *>(c);
    };
    m["hidden-move-out-picker"] = [] {
        QVSingletonData::sharedManager().privateUserId = 5;
        auto *w = new QVSelectPathWindowController;
        QVSelectPathViewController *vc = w->contentViewController();
        vc->setLister([](const QVNasPathInfoPtr &folder, QVFolderListCompletion done) {
            QList<QVFileInfoPtr> out;
            for (const char *n : {"Documents", "Movies", "Photos"}) {
                auto f = std::make_shared<QVFileInfo>();
                f->name = QString::fromLatin1(n);
                f->path = QStringLiteral("/") + f->name;
                f->isFolder = true;
                f->userId = folder ? folder->operateBucketId : 5;
                out << f;
            }
            // Only the root has children; another folder, or a null one, succeeds with an empty
            // list, so the tree ends one level down.
            done(0, folder && folder->operatePath == QStringLiteral("/") ? out : QList<QVFileInfoPtr>{});
        });
        QList<QVFileInfoPtr> moving;
        for (const char *n : {"Secret 8.jpg", "Diary 9.mp4"}) {
            auto f = std::make_shared<QVFileInfo>();
            f->name = QString::fromLatin1(n);
            f->path = QStringLiteral("/") + f->name;
            // Bucket 9 differs from the target's 5, and QVSelectPathRules::isLegalTarget compares
            // paths only within one bucket, so these entries rule out no folder there.
            f->userId = 9;
            moving << f;
        }
        vc->setupWithOperationType(2, moving, QVNasPathInfo::sharePath(QStringLiteral("/"), 5),
                                   [](const QVNasPathInfoPtr &) {});
        return static_cast<QWidget *>(w);
    };
    m["hidden-reset-counting"] = [] {
        auto *w = new QVResetPasswordWindowController;
        w->resize(420, 300);
        w->contentViewController()->showWithPhoneNum(QStringLiteral("138****0000"));
        w->contentViewController()->verificationCodeButtonTitile();
        return static_cast<QWidget *>(w);
    };
    // No phone number known for the account (a scanned sign-in without a stored record of it): the window
    // says that no code can be sent, its code button off.
    m["hidden-reset-no-phone"] = [] {
        auto *w = new QVResetPasswordWindowController;
        w->resize(420, 300);
        w->contentViewController()->showWithPhoneNum(QString());
        return static_cast<QWidget *>(w);
    };
    // The device refused the code: said on the window, the new password kept, the code emptied. Set once
    // the window shows (showing empties the entries).
    m["hidden-reset-wrong-code"] = [] {
        auto *w = new QVResetPasswordWindowController;
        w->resize(420, 300);
        QVTestViewController *vc = w->contentViewController();
        vc->showWithPhoneNum(QStringLiteral("138****0000"));
        // Fires once the event loop runs again, after the caller has had the chance to show the
        // window. With vc as context the call is dropped if vc is destroyed first, so the captured
        // pointer cannot dangle.
        QTimer::singleShot(0, vc, [vc] {
            vc->firstPwTextField()->secureTextField()->setText(QStringLiteral("newpass1"));
            vc->secondPwTextField()->secureTextField()->setText(QStringLiteral("newpass1"));
            vc->resetAnswered(QVPrivateTools::getErrorMessage(110016));
        });
        return static_cast<QWidget *>(w);
    };
    // The question before a delete in the hidden space (no promise of a recycle bin).
    m["hidden-delete-question"] = [] {
        QVHiddenSpaceViewController *c = unlockedTab();
        QVHiddenSpaceDetailVC *b = c->rootBrowser();
        if (!b) return static_cast<QWidget *>(c);
        b->tableView()->selectionModel()->select(
            QItemSelection(b->model()->index(6, 0), b->model()->index(7, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Row -1 is no row of the table, which leaves the selection just made to go by. The call
        // has to return with the question still open, or the search below would not run in time.
        b->menuDeleteItemAction(-1);
        settle();
        // The box is a child of the browser, so the widget returned here still belongs to the tab,
        // which lives on behind it. With no box found, the tab itself is returned.
        auto *box = b->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
        return box ? static_cast<QWidget *>(box) : static_cast<QWidget *>(c);
    };
    // The file list's move into a locked hidden space asks for its password; a wrong one asks again.
    m["files-unlock-alert-wrong-password"] = [] {
        auto *d = new QVPasswordAlertDialog(text("QV_Private_Remind_Unlock_To_Move_In"),
                                            {text("QV_Private_Btn_Unlock"), text("QV_Control_Cancel")},
                                            nullptr, true);
        d->setErrorLableText(QVPrivateTools::getErrorMessage(110017));
        d->button(0)->setEnabled(false);
        return static_cast<QWidget *>(d);
    };
    m["hidden-password-alert"] = [] {
        auto *d = new QVPasswordAlertDialog(text("QV_Private_Remind_Set_Password"),
                                            {text("QV_Private_Btn_Open"), text("QV_Control_Cancel")});
        // The second entry, "abc", is only the start of the first, "abcdef", so the check below
        // gets a pair that does not match.
        d->firstTextField()->setInputStr(QStringLiteral("abcdef"));
        d->firstTextField()->secureTextField()->setText(QStringLiteral("abcdef"));
        d->secendTextField()->setInputStr(QStringLiteral("abc"));
        d->secendTextField()->secureTextField()->setText(QStringLiteral("abc"));
        d->checkPasswordIsLegal();
        // Comes after the check, so the button ends up off whatever the check did to it.
        d->button(0)->setEnabled(false);
        return static_cast<QWidget *>(d);
    };
}
