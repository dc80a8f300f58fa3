/*
 * Fills a map with named functions that each return a widget in a prepared state. Nothing is built
 * while the map is filled; a function does its work when it is called. The helpers put invented
 * data into the session first and make the window afterwards, because the left panel reads the
 * device name and the selected tab while it loads. The session, the transport instance, the
 * application version and the updater settings belong to the whole process, so what one state sets
 * is still there when the next one is built.
 */
#include "mainwindow/MainWindowGallery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include "appkit/Make.h"
#include "mainwindow/QVMainWindowController.h"
#include "model/QVNasDeviceInfo.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "transfers/TransferListGallery.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "updater/QVUpdaterWindowController.h"
#include "views/QVProgressBoxWidget.h"
#include "views/QVSetWindowController.h"
#include "views/RVBreadcrumbView.h"

namespace {

// Unfinished transfers in fixed numbers.
class CountingTransports final : public QVOperateTransportManage {
  public:
    // Uploads get 120 rows and any other type gets 7, so both badges of the left panel have a
    // count above zero and show.
    QList<QVTaskInfoPtr> rows(int64_t type) const override {
        return waiting(type == QVTransportTaskTypeUpload ? 120 : 7);
    }

  private:
    // The tasks are left as constructed, because the panel's badges use the size of the list and
    // not what is in it.
    static QList<QVTaskInfoPtr> waiting(int n) {
        QList<QVTaskInfoPtr> tasks;
        for (int i = 0; i < n; ++i) tasks << std::make_shared<QVTaskInfo>();
        return tasks;
    }
};

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// A signed-in session as the window would find it.
void cannedSession(uint64_t tab) {
    auto dev = std::make_shared<QVNasDeviceInfo>();
    dev->dev_name = QStringLiteral("Living-room NAS");
    dev->device_id = QStringLiteral("QV7F3A21");
    session().setCurrentDeviceInfo(dev);
    auto user = std::make_shared<QVUserInfo>();
    user->userName = QStringLiteral("13800000000");
    user->nickName = QStringLiteral("Lin Wei 林伟");
    session().userInfo = user;
    session().privateUserId = 5;
    session().publicUserId = 2;
    // Has to be set before the window is made: the left panel lights the entry with tag 330 + tab
    // while it loads, so tab 2 lights tag 332.
    session().setSelectedType(tab);
}

// The session is filled before the constructor runs, and the label changed below exists once the
// left panel's viewDidLoad has run.
QVMainWindowController *mainWindow(uint64_t tab) {
    cannedSession(tab);
    auto *w = new QVMainWindowController;
    w->resize(1100, 700);
    QVLeftViewController *left = w->contentViewController()->leftViewController();
    // Replaces the text that setupBottomLabelInfo wrote, so the picture does not depend on the
    // application version, which the updater states change. The two-argument arg() fills both
    // places in one pass, so a percent sign in the first title is not taken for the second place.
    left->appVersionLabel->setText(
        QStringLiteral("  \n%1:1.4.0\n%2:2.3.1")
            .arg(QVPrivateTools::localizedOrKey(QStringLiteral("QV_MAC_Application_Version")),
                 QVPrivateTools::localizedOrKey(QStringLiteral("QV_Admin_About_Device_Version"))));
    return w;
}

// The frame is 40 wider than the bar, which leaves 20 on both sides: for a width of 640 the frame
// is 680 x 70 and the bar lies at (20, 20) with a size of 640 x 30.
QWidget *breadcrumbs(int width) {
    auto *frame = new QWidget;
    frame->setWindowTitle(QStringLiteral("Breadcrumbs"));
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, Qt::white);
    frame->setPalette(pal);
    frame->setAutoFillBackground(true);
    frame->resize(width + 40, 70);
    auto *bar = new RVBreadcrumbView(QStringLiteral("Living-room NAS"), QRect(20, 20, width, 30), frame);
    QList<RVBreadcrumbItemPtr> items;
    for (const char *t : {"Photos", "2026", "Summer holiday in Qingdao 青岛", "Beach", "Sunset"}) {
        auto i = std::make_shared<RVBreadcrumbItem>();
        // One title holds Chinese characters, so the bytes are read as UTF-8; Latin-1 would turn
        // them into one wrong character per byte.
        i->title = QString::fromUtf8(t);
        items << i;
    }
    bar->setItems(items);
    return frame;
}

}  // namespace

// An entry already in the map under one of these names is replaced. The lambdas are called after
// this function has returned, so they capture the local helpers by value; a reference would
// dangle.
void addMainWindowGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["window-download-dialog"] = [] {
        auto *w = new QVSetWindowController;
        QList<QVFileInfoPtr> files;
        for (const char *name : {"report.pdf", "song.mp3", "sunset.jpg"}) {
            auto f = std::make_shared<QVFileInfo>();
            f->name = QString::fromLatin1(name);
            // The icon name comes from the same lookup that the upload path uses for real files,
            // here with three different extensions.
            f->setDefault_imageName(QVPrivateTools::JudgeFileType(f->name, QString())
                                        .value(QStringLiteral("imagePath"))
                                        .toString());
            files << f;
        }
        w->contentViewController()->setHaveDownloadFiles(files, [](const QString &) {});
        return static_cast<QWidget *>(w);
    };
    // The settings are static because the controller class is given their address, which must stay
    // valid after this lambda returns. They are set before the window is constructed, and `fill`
    // runs after that, on a finished view controller.
    const auto updater = [](std::function<void(QVUpdaterViewController *)> fill) {
        static QVUpdaterViewController::Settings quiet;
        quiet.host = QUrl(QStringLiteral("https://updates.example"));
        quiet.ask = false;
        QVUpdaterViewController::setSettingsForTests(&quiet);
        // This is the version of the whole process, and setupBottomLabelInfo reads it too. It is
        // lower than the 2.1.0 offered in the state with a new version.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        auto *w = new QVUpdaterWindowController;
        fill(w->contentViewController());
        return static_cast<QWidget *>(w);
    };
    // The empty `fill` hands over no reply, so the window stays as its constructor left it.
    m["window-updater-checking"] = [updater] { return updater([](QVUpdaterViewController *) {}); };
    m["window-updater-latest"] = [updater] {
        return updater([](QVUpdaterViewController *vc) {
            QVUpdateReply r;
            r.kind = QVUpdateReply::NoNewVersion;
            vc->setNewVersionValue(r);
        });
    };
    m["window-updater-new"] = [updater] {
        return updater([](QVUpdaterViewController *vc) {
            QVUpdateReply r;
            r.kind = QVUpdateReply::NewVersion;
            r.version = QStringLiteral("2.1.0");
            // 50 x 1024 x 1024 = 52'428'800.
            r.size = 52'428'800;
            r.note = QStringLiteral("Faster uploads over the tunnel; the transfer list keeps its order.");
            r.url = QStringLiteral("https://updates.example/Tessera 2.1.0.tar.gz");
            vc->setNewVersionValue(r);
        });
    };
    m["window-updater-failed"] = [updater] {
        // The reply is passed just as constructed, with no kind set here; its default values make
        // this state.
        return updater([](QVUpdaterViewController *vc) { vc->setNewVersionValue(QVUpdateReply{}); });
    };
    // This state and the next one show the same five titles; the second has about half the width
    // for them.
    m["breadcrumbs-full"] = [] { return breadcrumbs(640); };
    m["breadcrumbs-collapsed"] = [] { return breadcrumbs(330); };
    // Seven tabs, 0 to 6, as many as the left panel has entries. The number is captured by value,
    // since the loop variable is gone when the function is called.
    for (uint64_t tab = 0; tab < 7; ++tab)
        m[QStringLiteral("window-main-tab%1").arg(tab)] = [tab] {
            return static_cast<QWidget *>(mainWindow(tab));
        };
    // The Downloading tab of a window at its smallest common size: the waits keep their next try and file,
    // the failed folders their words.
    for (const char *rows : {"waiting", "failed"})
        m[QStringLiteral("window-main-900-downloads-%1").arg(QLatin1String(rows))] = [rows] {
            // The rows are chosen before the window is made, so they are in place when it first
            // asks for them.
            useGalleryDownloadRows(QString::fromLatin1(rows));
            QVMainWindowController *w = mainWindow(2);
            // Comes after mainWindow, which has already set 1100 x 700; the later size wins.
            w->resize(900, 600);
            return static_cast<QWidget *>(w);
        };
    m["window-main-counts"] = [] {
        // Static, because the panel asks for the rows again when it is shown, which can be after
        // this lambda has returned. It is installed before the window is made.
        static CountingTransports transports;
        QVOperateTransportManage::setShareTransportInstance(&transports);
        return static_cast<QWidget *>(mainWindow(1));
    };
    m["window-main-network-message"] = [] {
        QVMainWindowController *w = mainWindow(0);
        w->contentViewController()->showProgressHUDTextOnlyWithText(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_MAC_Network_Disconnect")));
        return static_cast<QWidget *>(w);
    };
    // The main window (the downloads tab) under its bar, showing `state`.
    const auto underBar = [](QVSingletonData::ReconnectState state) {
        QVMainWindowController *w = mainWindow(1);
        // Set here for the callers, who name just the field that makes their state different; the
        // other fields keep their defaults. `state` is a copy, so the change stays local.
        state.notConnected = true;
        w->contentViewController()->reconnectNotice()->showState(state);
        return static_cast<QWidget *>(w);
    };
    // The device not connected: the bar over the window says when the session tries again.
    m["window-main-not-connected"] = [underBar] {
        // A fixed local time and not one counted from now, so the bar is given the same time of
        // day on every run.
        return underBar({.nextTryMs = QDateTime(QDate(2026, 12, 16), QTime(14, 2, 37)).toMSecsSinceEpoch()});
    };
    // The connection lost, its first try under way: the reconnect's box under the bar, whose Try now and
    // Device list stay in reach.
    m["window-main-connection-lost-box"] = [underBar] {
        // The cast back is valid because underBar returns the very window that mainWindow made.
        auto *w = static_cast<QVMainWindowController *>(underBar({.trying = true}));
        QWidget *below = w->contentViewController()->belowReconnectNotice();
        static QVProgressBoxWidget box([below] { return below; });
        box.showBox(below, false, QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Connection_Lost")),
                    QVProgressBoxWidget::ModeIndeterminate, -1);
        return static_cast<QWidget *>(w);
    };
    // The sign-in has expired: the bar says so and offers to sign in again.
    m["window-main-sign-in-expired"] = [underBar] { return underBar({.signInExpired = true}); };
    // Connected, but the device's roads refuse: the bar says that the device cannot be reached.
    m["window-main-unreachable"] = [underBar] { return underBar({.unreachable = true}); };
    // The main window with the sheet `name`, which comes once the window is on screen.
    const auto mainWindowSheet = [](const QString &name) {
        QVMainWindowController *w = mainWindow(2);
        w->show();
        QMessageBox *sheet = nullptr;
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            sheet = w->findChild<QMessageBox *>(name);
            if (sheet) wait.quit();
        });
        poll.start(20);
        // Ends the wait after ten seconds if no sheet comes. With `wait` as the context object, a
        // call still pending when the sheet was found early is dropped as `wait` is destroyed.
        QTimer::singleShot(10'000, &wait, &QEventLoop::quit);
        wait.exec();
        // Without a sheet the window itself is returned, so the caller gets a widget either way.
        return sheet ? static_cast<QWidget *>(sheet) : static_cast<QWidget *>(w);
    };
    // The transfer list's database could not be read: the sheet that names the file it was kept as.
    m["window-main-queue-kept-aside"] = [mainWindowSheet] {
        // Noted before mainWindowSheet is called, since that call waits for the sheet and would
        // otherwise run its full ten seconds.
        QVOperateTransportManage::noteKeptAside(
            QStringLiteral("/home/lin/.local/share/Tessera/tasks/3f9c2a7be41d08c6a5b1f0e92d4c7a18.db"
                           ".unreadable-20261215102233417"));
        return mainWindowSheet(QStringLiteral("main.queueKeptAside"));
    };
    // The transfer list's database cannot be opened: the sheet that names the file and why.
    m["window-main-queue-cannot-open"] = [mainWindowSheet] {
        // The fault is a pair, first the file and then the reason, and it too must be noted before
        // the wait begins.
        QVOperateTransportManage::noteOpenFault(
            {QStringLiteral("/home/lin/.local/share/Tessera/tasks/3f9c2a7be41d08c6a5b1f0e92d4c7a18.db"),
             QStringLiteral("Permission denied")});
        return mainWindowSheet(QStringLiteral("main.queueCannotOpen"));
    };
    // The account pop-over with the device's figures, or (null) with the words that they could not be read.
    const auto accountPopover = [](QVNasDeviceUserSpaceInfoPtr space) {
        // The session is filled before the view controller is made, so the user is there from the
        // start.
        cannedSession(0);
        auto *frame = new QWidget;
        frame->setWindowTitle(QStringLiteral("Account"));
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, Qt::white);
        frame->setPalette(pal);
        frame->setAutoFillBackground(true);
        auto *l = new QVBoxLayout(frame);
        auto *vc = appkit::make<QVUserInfoViewController>(frame);
        vc->setDiskStorage(space);
        l->addWidget(vc);
        frame->resize(300, 240);
        return frame;
    };
    m["window-main-account-popover"] = [accountPopover] {
        auto space = std::make_shared<QVNasDeviceUserSpaceInfo>();
        // Of 4'000'000'000'000 in total, 2'500'000'000'000 are free, so 1'500'000'000'000 are
        // taken; usedSpace is 320'000'000'000 of that, 8 % of the whole disk.
        space->diskTotalSize = 4'000'000'000'000;
        space->diskFreeSize = 2'500'000'000'000;
        space->usedSpace = 320'000'000'000;
        return accountPopover(space);
    };
    m["window-main-account-popover-unread"] = [accountPopover] { return accountPopover(nullptr); };
}
