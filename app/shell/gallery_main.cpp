// The gallery: each overlay, control and window in a named state, from canned data, for people to look at.
//   tessera-gallery --list                  the states
//   tessera-gallery <state> [--screenshot PNG]   shows it (and saves a picture of it, then quits)
//   tessera-gallery --check-png PNG...      fails when a picture is all one colour
//   tessera-gallery --check-text [STATE...] shows each state (all by default) and fails when a label, button
//                                           or column title has less room than its text needs
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "appkit/Animations.h"
#include "appkit/AppStyle.h"
#include "appkit/ImageNamed.h"
#include "appkit/Make.h"
#include "appkit/MessageQueue.h"
#include "appkit/TextFit.h"
#include "devicechoice/QVDeviceChoiceWindowController.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "files/FileActionsGallery.h"
#include "files/FilesGallery.h"
#include "files/PickerGallery.h"
#include "hiddenspace/HiddenSpaceGallery.h"
#include "login/QVLoginWindowController.h"
#include "mainwindow/MainWindowGallery.h"
#include "mainwindow/QVMainWindowController.h"
#include "model/QVNasDeviceInfo.h"
#include "photos/PhotoGallery.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "players/PlayerGallery.h"
#include "recycle/RecycleGallery.h"
#include "session/QVSingletonData.h"
#include "shares/QVShareWindowController.h"
#include "shares/SharesGallery.h"
#include "shell/AppDelegate.h"
#include "shell/FocusGallery.h"
#include "shell/MenuWindows.h"
#include "shell/QVApplicationMenu.h"
#include "tools/Localizer.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "transfers/TransferListGallery.h"
#include "views/BaseViewController.h"
#include "views/NSView_Border.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"
#include "views/QVFileDateCell.h"
#include "views/QVProgressBoxWidget.h"
#include "views/TableGallery.h"
#include "views/ZRActiveSecureTextField.h"

namespace {

using Builder = std::function<QWidget *()>;

// The program's own texts, so that each language's pictures read as that language.
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}

BaseViewController *overlayHost() {
    auto *vc = appkit::make<BaseViewController>();
    vc->setWindowTitle(QStringLiteral("Overlay"));
    vc->resize(480, 360);
    auto *text = new QLabel(
        QStringList{loc("QV_File_Manager_Document"), loc("QV_File_Manager_Image"),
                    loc("QV_File_Manager_Music"), loc("QV_File_Manager_Video"), QStringLiteral("备份 2026")}
            .join(QLatin1Char('\n')),
        vc);
    text->setGeometry(20, 20, 300, 120);
    return vc;
}

QList<QVNasDeviceInfoPtr> cannedDevices() {
    QList<QVNasDeviceInfoPtr> out;
    const struct {
        const char *name;
        const char *id;
        bool online;
    } rows[] = {{"Living-room NAS", "QV7F3A21", true},
                {"Office backup", "QV0B11C4", false},
                {"家里的存储", "QV55D0E9", true}};
    for (const auto &r : rows) {
        auto d = std::make_shared<QVNasDeviceInfo>();
        d->dev_name = QString::fromUtf8(r.name);
        d->device_id = QString::fromLatin1(r.id);
        d->online = r.online;
        out.append(d);
    }
    return out;
}

QMap<QString, Builder> states() {
    QMap<QString, Builder> m;
    m["overlay-indeterminate"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDWithInfo(loc("正在加载"));
        return vc;
    };
    m["overlay-determinate"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDWithLabelDeterminate(loc("QV_Remind_Data_Processing"));
        vc->HUD()->setProgress(0.4f);
        return vc;
    };
    m["overlay-bar"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDWithBar();
        vc->HUD()->setProgress(0.7f);
        return vc;
    };
    m["overlay-progress-cancel"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDWithProgerssWithInfo(loc("QV_Remind_Copying"), loc("QV_Control_Cancel"), [] {});
        vc->myProgressTaskWithProgress(0.6f);
        return vc;
    };
    m["overlay-text"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDTextOnlyWithText(
            loc("QV_MAC_Picture_Save").replace(QStringLiteral("%s"), loc("QV_Set_Download")));
        return vc;
    };
    m["overlay-autodismiss"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_Remind_Network_Change"));
        return vc;
    };
    // Two messages posted together: the first on screen alone, then (once it has had its time) the second.
    m["overlay-two-messages"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_MAC_File_Creat_Done"));
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_More_Rename_Updata_Success"));
        return vc;
    };
    m["overlay-two-messages-second"] = [] {
        auto *vc = overlayHost();
        vc->setProperty("galleryReady", false);
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_MAC_File_Creat_Done"));
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_More_Rename_Updata_Success"));
        auto *poll = new QTimer(vc);
        QObject::connect(poll, &QTimer::timeout, vc, [vc, poll] {
            appkit::ProgressOverlay *on = appkit::MessageQueue::of(vc)->current();
            if (on != nullptr && on->labelText() == loc("QV_More_Rename_Updata_Success")) {
                poll->stop();
                vc->setProperty("galleryReady", true);
            }
        });
        poll->start(50);
        return vc;
    };
    // A notice posted while "please wait" is up waits for it.
    m["overlay-wait-then-notice"] = [] {
        auto *vc = overlayHost();
        vc->showProgressHUDWithProgerssWithInfo(loc("QV_Remind_Operate_Delete_Wait"), QString(), nullptr);
        vc->myProgressTaskWithProgress(0.4f);
        vc->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_SetUI_Success_Operation"));
        return vc;
    };
    // A transfer the transfer list refuses to store: its words whole on a sheet of the window that asked.
    m["sheet-transfer-not-stored"] = [] {
        auto *vc = overlayHost();
        QMessageBox *sheet = vc->showJobFailure(internationalizationCopywriterProcessing(
            loc("QV_Tasklist_Remind_Task_Not_Stored"),
            {QStringLiteral("/home/user/.local/share/qvnas/tessera/QVTaskDatabase/eb7264c1d0a94f3e.sqlite"),
             QStringLiteral("Permission denied")}));
        return static_cast<QWidget *>(sheet);
    };
    m["overlay-shared-box"] = [] {
        auto *vc = overlayHost();
        static QVProgressBoxWidget box([vc] { return static_cast<QWidget *>(vc); });
        box.showBox(nullptr, false, loc("QV_Remind_Network_Change"), QVProgressBoxWidget::ModeIndeterminate,
                    -1);
        return static_cast<QWidget *>(vc);
    };
    // The reconnect's box after the device's connection was lost on its own (no network change seen).
    m["overlay-connection-lost-box"] = [] {
        auto *vc = overlayHost();
        static QVProgressBoxWidget box([vc] { return static_cast<QWidget *>(vc); });
        box.showBox(nullptr, false, loc("QV_Remind_Connection_Lost"), QVProgressBoxWidget::ModeIndeterminate,
                    -1);
        return static_cast<QWidget *>(vc);
    };
    m["loading-bubbles"] = [] {
        auto *vc = overlayHost();
        vc->showAmazingLoading();
        return vc;
    };
    m["busy-ring"] = [] {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Busy ring"));
        w->resize(360, 120);
        const double angles[] = {0.0, 0.25, 0.5, 0.75};
        for (int i = 0; i < 4; ++i) {
            auto *ring = new QVCircularIndicator(w);
            ring->setGeometry(20 + i * 80, 20, 60, 60);
            ring->setDeltaAngle(angles[i]);
        }
        auto *wide = new QVCircularIndicator(w);
        wide->setGeometry(20, 90, 40, 20);
        return w;
    };
    m["buttons"] = [] {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Buttons"));
        w->resize(420, 200);
        auto *plain = new QVButton(w);
        plain->setText(loc("QV_Control_Definite"));
        plain->move(20, 20);
        plain->resize(plain->sizeHint());
        auto *pressed = new QVButton(w);
        pressed->setText(loc("QV_Control_Cancel"));
        pressed->setDown(true);
        pressed->move(140, 20);
        pressed->resize(pressed->sizeHint());
        auto *help = new QVButton(w);
        help->setShowHelpButtonCss();
        help->setText(loc("QV_Login_Btn_Forgot_Password"));
        help->move(260, 20);
        help->resize(help->sizeHint());
        w->resize(std::max(420, help->geometry().right() + 20), 200);  // as wide as the longest title needs
        auto *blue = new QVBlueButton(w);
        blue->setText(loc("QV_Login_Btn_Login"));
        blue->setGeometry(20, 70, 380, 36);
        auto *blueIcon = new QVBlueButton(w);
        blueIcon->setText(loc("QV_Main_Upload"));
        blueIcon->setIcon(QIcon(appkit::imageNamed(QStringLiteral("tessera-48"))));
        blueIcon->setGeometry(20, 120, 160, 25);
        return w;
    };
    m["password-box"] = [] {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Password box"));
        w->resize(360, 220);
        w->setAutoFillBackground(true);
        auto *hidden = new ZRActiveSecureTextField(QRect(20, 20, 300, 32), 0, w);
        hidden->secureTextField()->setText(QStringLiteral("secret"));
        auto *shown = new ZRActiveSecureTextField(QRect(20, 70, 300, 32), 0, w);
        shown->secureTextField()->setText(QStringLiteral("visible"));
        shown->setInputStr(QStringLiteral("visible"));
        shown->changeInputAction();
        auto *plain = new ZRActiveSecureTextField(QRect(20, 120, 300, 32), 1, w);
        plain->setPlaceholderStr(loc("QV_Login_Remind_Enter_Validation_Code"));
        auto *focused = new ZRActiveSecureTextField(QRect(20, 170, 300, 32), 0, w);
        QMetaObject::invokeMethod(
            focused, [focused] { focused->secureTextField()->setFocus(); }, Qt::QueuedConnection);
        return w;
    };
    m["small-views"] = [] {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Small views"));
        w->resize(420, 160);
        int x = 20;
        for (const char *id : {"12", "30", "2", "16"}) {
            auto *b = new QVBorderView(w);
            b->setObjectName(QString::fromLatin1(id));
            b->setGeometry(x, 20, 80, 50);
            auto *l = new QLabel(QString::fromLatin1(id), b);
            l->setGeometry(30, 15, 30, 20);
            x += 95;
        }
        auto *cell = new QVFileDateCell(w);
        cell->setGeometry(20, 100, 200, 24);
        cell->setObjectValue(QStringLiteral("2026-12-11 08:00:00"));
        return w;
    };
    // The login window without a network: it asks no service; each state is then set by hand.
    const auto login = [](int64_t status) {
        QVLoginViewController::setNetworkCheck([] { return false; });
        auto *w = new QVLoginWindowController;
        QVLoginViewController::setNetworkCheck(nullptr);
        QVLoginViewController *vc = w->contentViewController();
        vc->phoneNumTextField->setText(QStringLiteral("13800000000"));
        vc->setCurrentShowStatus(status);
        return std::pair{w, vc};
    };
    m["window-login"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        vc->showQRCodeForURL(QStringLiteral("https://account.tessera-nas.example/qr/login?authId=") +
                             QString(40, QLatin1Char('7')));
        return static_cast<QWidget *>(w);
    };
    m["window-login-qr-invalid"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        return static_cast<QWidget *>(w);
    };
    m["window-login-phone"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        return static_cast<QWidget *>(w);
    };
    m["window-login-signing-in"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowLoading);
        vc->connectLoadIndicator->setDeltaAngle(0.3);
        return static_cast<QWidget *>(w);
    };
    // A remembered sign-in under way (it may wait for a silent service): Cancel under the spinner.
    m["window-login-remembered"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowLoading);
        vc->connectLoadIndicator->setDeltaAngle(0.3);
        vc->loadingCancelButton->show();
        return static_cast<QWidget *>(w);
    };
    // A remembered sign-in that did not reach the service: the reason, Try again and another way.
    m["window-login-remembered-unreachable"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        vc->showRememberedSignInUnreachable();
        return static_cast<QWidget *>(w);
    };
    // A remembered sign-in the service failed with an error of its own: the same panel, its own words.
    m["window-login-remembered-service-failed"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        vc->showRememberedSignInUnreachable(QVModuleCompletion::kServiceError);
        return static_cast<QWidget *>(w);
    };
    // A remembered sign-in the service refused: it has expired, the password is asked for.
    m["window-login-remembered-expired"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        vc->setConnectErrorLabelTitle(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Login_Remembered_Expired")));
        return static_cast<QWidget *>(w);
    };
    m["window-login-error"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        vc->phonePasswordTextField->setText(QStringLiteral("password1"));
        vc->setConnectErrorLabelTitle(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Login_Error_Check_Password")));
        return static_cast<QWidget *>(w);
    };
    // Started without a network: the reason and Try again.
    m["window-login-offline"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        vc->showServiceUnavailable(110001);
        return static_cast<QWidget *>(w);
    };
    // A password of 7 characters: the rule, not a verdict.
    m["window-login-password-rule"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        vc->phonePasswordTextField->setText(QStringLiteral("lantern"));
        vc->showPhoneLoginViewErrorWithStr(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Login_Reason_Password_Length")));
        return static_cast<QWidget *>(w);
    };
    // Remember me without a keyring: whether the sign-in may be kept in a file.
    m["window-login-keyring-question"] = [login] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        vc->phoneAutoLoginBtn->setChecked(true);
        vc->askKeepSignInInFile();
        return static_cast<QWidget *>(vc->keepSignInQuestion());
    };
    // The device choice: canned answers, no service behind it.
    const auto choice = [](const QList<QVNasDeviceInfoPtr> &devices) {
        QVDeviceChoiceViewController::setRequestsOnLoad(false);
        auto *w = new QVDeviceChoiceWindowController;
        QVDeviceChoiceViewController::setRequestsOnLoad(true);
        w->contentViewController()->setBindDeviceList(devices);
        return std::pair{w, w->contentViewController()};
    };
    m["window-device-choice"] = [choice] { return static_cast<QWidget *>(choice(cannedDevices()).first); };
    m["window-device-choice-marked"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->selectDevice->selecDeviceTableView->setCurrentRow(0);
        vc->setLocalDeviceIds({QStringLiteral("QV7F3A21")});
        return static_cast<QWidget *>(w);
    };
    // A connect under way, to a device not found here (through the internet) or found here; Cancel.
    const auto connecting = [choice](bool onThisNetwork) {
        auto [w, vc] = choice(cannedDevices());
        vc->selectDevice->selecDeviceTableView->setCurrentRow(0);
        vc->showConnecting(cannedDevices().value(0), onThisNetwork);
        vc->connectingIndicator->setDeltaAngle(0.3);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-connecting"] = [connecting] { return connecting(false); };
    m["window-device-choice-connecting-here"] = [connecting] { return connecting(true); };
    m["window-device-choice-loading"] = [choice] {
        auto [w, vc] = choice({});
        vc->setCurrentShowStatus(0);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-none"] = [choice] { return static_cast<QWidget *>(choice({}).first); };
    // Unbind asked from a row's menu: the question names the device.
    m["window-device-choice-unbind-question"] = [choice] {
        const QList<QVNasDeviceInfoPtr> devices = cannedDevices();
        QVDeviceChoiceViewController *vc = choice(devices).second;
        vc->selectDevice->unbindDevice(devices.front());
        return static_cast<QWidget *>(vc->selectDevice->unbindAlert());
    };
    // The account's list on its way: the device found on this network is a row already.
    const auto cloudRows = [](QVSelectDeviceView::CloudRows state) {
        QVDeviceChoiceViewController::setRequestsOnLoad(false);
        auto *w = new QVDeviceChoiceWindowController;
        QVDeviceChoiceViewController::setRequestsOnLoad(true);
        QVDeviceChoiceViewController *vc = w->contentViewController();
        QList<QVNasDeviceInfoPtr> found = cannedDevices();
        found.removeAt(1);
        found.removeAt(1);
        vc->selectDevice->setCloudRows(state);
        vc->setLocalDevices(found);
        vc->setCurrentShowStatus(devicechoice::StatusBoundDevices);
        vc->selectDevice->cloudStateIndicator->setDeltaAngle(0.3);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-loading-cloud"] = [cloudRows] {
        return cloudRows(QVSelectDeviceView::CloudRows::Loading);
    };
    m["window-device-choice-cloud-failed"] = [cloudRows] {
        return cloudRows(QVSelectDeviceView::CloudRows::Failed);
    };
    // The account's sign-in has expired: the line says so and its button signs in again.
    m["window-device-choice-sign-in-expired"] = [cloudRows] {
        return cloudRows(QVSelectDeviceView::CloudRows::SignInExpired);
    };
    // An offline device chosen with the keyboard: Next stays disabled and says why; the list shows the
    // keyboard's focus.
    m["window-device-choice-offline"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->selectDevice->selecDeviceTableView->setCurrentRow(1);
        QPointer<QListWidget> list = vc->selectDevice->selecDeviceTableView;
        focusWhenShown(w, [list] { return list.data(); });
        return static_cast<QWidget *>(w);
    };
    // The keyboard on Next, after a device was chosen: the focus ring.
    m["window-device-choice-focus-next"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->selectDevice->selecDeviceTableView->setCurrentRow(0);
        vc->setLocalDeviceIds({QStringLiteral("QV7F3A21")});
        QPointer<QVBlueButton> next = vc->selectDevice->nextButton;
        focusWhenShown(w, [next] { return next.data(); });
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-lan"] = [choice] {
        // Among the devices found, the first is bound to the account already.
        auto [w, vc] = choice(cannedDevices());
        QList<QVNasDeviceInfoPtr> found = cannedDevices();
        found.removeAt(1);
        found[1]->device_id = QStringLiteral("QV9C0D77");
        found[1]->dev_name = QStringLiteral("Study NAS");
        vc->scanLocalDeviceFinish(found);
        vc->addLocalDeviceView->localTableView->setCurrentRow(1);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-lan-empty"] = [choice] {
        auto [w, vc] = choice({});
        vc->scanLocalDeviceFinish({});
        return static_cast<QWidget *>(w);
    };
    // Another copy of the program holds the port that finds devices: the search and the bound view's LAN
    // line say so (the account's list still on its way).
    m["window-device-choice-lan-port-held"] = [choice] {
        auto [w, vc] = choice({});
        vc->scanLocalDeviceFinish({}, true);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-port-held"] = [] {
        QVDeviceChoiceViewController::setRequestsOnLoad(false);
        auto *w = new QVDeviceChoiceWindowController;
        QVDeviceChoiceViewController::setRequestsOnLoad(true);
        QVDeviceChoiceViewController *vc = w->contentViewController();
        vc->selectDevice->setCloudRows(QVSelectDeviceView::CloudRows::Loading);
        vc->setDiscoveryPortHeld(true);
        vc->setCurrentShowStatus(devicechoice::StatusBoundDevices);
        vc->selectDevice->cloudStateIndicator->setDeltaAngle(0.3);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-list-failed"] = [choice] {
        auto [w, vc] = choice({});
        vc->errorMsgLab->setText(
            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Device_Choice_List_Failed")));
        vc->setCurrentShowStatus(devicechoice::StatusConnectError);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-failed"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->operate(2);
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-unreachable"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->operate(devicechoice::OperateUnreachable);
        return static_cast<QWidget *>(w);
    };
    // The P2P servers refused the device's UID: words of their own.
    m["window-device-choice-uid-refused"] = [choice] {
        auto [w, vc] = choice(cannedDevices());
        vc->operate(devicechoice::OperateUidRefused);
        return static_cast<QWidget *>(w);
    };
    // The firmware update's views for a device that must be updated before use.
    const auto update = [choice](devicechoice::FirmwareUpdateFlow::View v) {
        auto info = std::make_shared<QVNasDeviceOtaInfo>();
        info->setVersion(QStringLiteral("2.5.0"));
        info->fileSize = 187 * 1024 * 1024;
        info->setOtaDescription(QStringLiteral("Faster photo backup; fixes for USB disks."));
        info->isHaveNewVersion = true;
        info->isNeedForceUpdate = true;
        QVSingletonData::sharedManager().qvDeviceOtaInfo = info;
        auto [w, vc] = choice(cannedDevices());
        vc->firmwareUpdate()->showForcedUpdate(cannedDevices().value(0));
        vc->showFirmwareView(v);
        vc->updateProgressIndicator->setValue(37);
        vc->updateResultLabel->setText(QVPrivateTools::localizedOrKey(
            QStringLiteral("QV_setting_getotaupgrade_successful_tips_content")));
        return static_cast<QWidget *>(w);
    };
    m["window-device-choice-update"] = [update] {
        return update(devicechoice::FirmwareUpdateFlow::View::Information);
    };
    m["window-device-choice-update-confirm"] = [update] {
        return update(devicechoice::FirmwareUpdateFlow::View::Remind);
    };
    m["window-device-choice-update-progress"] = [update] {
        return update(devicechoice::FirmwareUpdateFlow::View::Progress);
    };
    m["window-device-choice-update-result"] = [update] {
        return update(devicechoice::FirmwareUpdateFlow::View::Result);
    };
    addFilesGalleryStates(m);
    addRecycleGalleryStates(m);
    addHiddenSpaceGalleryStates(m);
    addFileActionsGalleryStates(m);
    addPickerGalleryStates(m);
    addMainWindowGalleryStates(m);
    addFocusGalleryStates(m);
    // The main window as the program shows it: with the application menu on its menu bar.
    m["window-main-menu"] = [tab0 = m["window-main-tab0"]] {
        QWidget *w = tab0();
        if (auto *main = qobject_cast<QMainWindow *>(w)) installApplicationMenu(main, nullptr);
        return w;
    };
    // The question before quitting with transfers unfinished, and the About box, from a delegate of their
    // own.
    const auto delegate = [](int unfinished) {
        AppDelegateServices s;
        s.unfinishedTransfers = [unfinished] { return unfinished; };
        s.quit = [] {};
        return new AppDelegate(s, qApp);
    };
    m["dialog-quit-transfers"] = [delegate] {
        AppDelegate *d = delegate(3);
        d->requestQuit();
        return static_cast<QWidget *>(d->quitQuestion());
    };
    m["dialog-about"] = [delegate] {
        AppDelegate *d = delegate(0);
        d->showAbout();
        return static_cast<QWidget *>(d->aboutBox());
    };
    m["window-settings"] = [] { return static_cast<QWidget *>(new QVSetWindowController); };
    addPlayerGalleryStates(m);
    addPhotoGalleryStates(m);
    addTableGalleryStates(m);
    addTransferListGalleryStates(m);
    addSharesGalleryStates(m);
    // The share window's frame around a stand-in content (the share-link view comes with the file actions).
    m["window-share"] = [] {
        auto *w = new QVShareWindowController;
        auto *content = new QLabel(QStringLiteral("Holiday photo 001.jpg"));
        content->setAlignment(Qt::AlignCenter);
        w->setContentViewController(content);
        return static_cast<QWidget *>(w);
    };
    return m;
}

bool isOneColour(const QImage &img) {
    if (img.isNull()) return true;
    const QImage i = img.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = i.pixel(0, 0);
    for (int y = 0; y < i.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(i.constScanLine(y));
        for (int x = 0; x < i.width(); ++x)
            if (row[x] != first) return false;
    }
    return true;
}

// Counts the events delivered anywhere but to the pauses of `settle` (an event loop and its timer): whether
// anything still happens.
class EventCount final : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject *watched, QEvent *) override {
        const QObject *loop = qobject_cast<const QTimer *>(watched) ? watched->parent() : watched;
        if (qobject_cast<const QEventLoop *>(loop) == nullptr) ++count;
        return false;
    }
};

// Lets a shown state settle: until it says it stands (the property "galleryReady", within 30 s), then until
// three pauses of 20 ms in a row pass without an event (answers from worker threads arrive as events); a
// state that animates for ever is taken as it stands after 50 pauses.
bool settle(QWidget *w) {
    const auto pauseOnce = [] {
        QEventLoop pause;
        QTimer timer(&pause);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &pause, &QEventLoop::quit);
        timer.start(20);
        pause.exec();
    };
    QElapsedTimer t;
    t.start();
    while (w->property("galleryReady").isValid() && !w->property("galleryReady").toBool()) {
        if (t.elapsed() > 30'000) return false;
        pauseOnce();
    }
    EventCount events;
    qApp->installEventFilter(&events);
    for (int round = 0, quiet = 0; round < 50 && quiet < 3; ++round) {
        const int before = events.count;
        pauseOnce();
        quiet = events.count == before ? quiet + 1 : 0;
    }
    qApp->removeEventFilter(&events);
    return true;
}

// A state's widget, deleted with the window it lives in: a state that shows a question returns the question,
// whose parent window must go too.
struct DeleteOutermost {
    void operator()(QWidget *w) const {
        while (w != nullptr && w->parentWidget() != nullptr) w = w->parentWidget();
        delete w;
    }
};
using StateWidget = std::unique_ptr<QWidget, DeleteOutermost>;

// Shows each state in turn and prints every text its widgets cut; the answer is the number of states with
// one.
int checkText(const QMap<QString, Builder> &all, const QStringList &names, QTextStream &out) {
    int bad = 0, cut = 0;
    for (const QString &name : names) {
        StateWidget w(all.value(name)());
        w->move(0, 0);
        w->show();
        if (!settle(w.get())) {
            out << name << ": the state did not become ready within 30 s\n";
            ++bad;
            continue;
        }
        const QList<appkit::CutText> found = appkit::findCutText(w.get());
        for (const appkit::CutText &c : found)
            out << name << ": " << c.where << " \""
                << QString(c.text).replace(QLatin1Char('\n'), QLatin1String("\\n")) << "\" needs "
                << c.needs.width() << 'x' << c.needs.height() << ", has " << c.has.width() << 'x'
                << c.has.height() << '\n';
        cut += int(found.size());
        bad += found.isEmpty() ? 0 : 1;
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    out << "check-text: " << names.size() << " states, " << cut << " cut texts in " << bad << " of them\n";
    return bad;
}

}  // namespace

int main(int argc, char **argv) {
    // The list needs no display: answer it before the GUI starts, so it works on a machine without one.
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        QTextStream out(stdout);
        for (const QString &k : states().keys()) out << k << '\n';
        return 0;
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("qvnas"));
    QCoreApplication::setApplicationName(QStringLiteral("tessera-gallery"));
    appkit::initResources();
    appkit::installAppStyle();
    Localizer::installQtTranslations();     // Qt's own dialogs and buttons in the same language
    appkit::Animations::setEnabled(false);  // each state as it stands, not half-way through a fade

    QCommandLineParser cli;
    cli.addHelpOption();
    QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the states."));
    QCommandLineOption shot(QStringLiteral("screenshot"), QStringLiteral("Save the state to <png> and quit."),
                            QStringLiteral("png"));
    QCommandLineOption check(QStringLiteral("check-png"),
                             QStringLiteral("Fail when a picture is one colour."));
    QCommandLineOption checkTexts(
        QStringLiteral("check-text"),
        QStringLiteral("Show the states (all by default) and fail on text cut by its widget."));
    cli.addOption(list);
    cli.addOption(shot);
    cli.addOption(check);
    cli.addOption(checkTexts);
    cli.addPositionalArgument(QStringLiteral("state"), QStringLiteral("The state to show."));
    cli.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const auto all = states();
    if (cli.isSet(list)) {
        for (const QString &k : all.keys()) out << k << '\n';
        return 0;
    }
    if (cli.isSet(check)) {
        int bad = 0;
        for (const QString &f : cli.positionalArguments()) {
            if (isOneColour(QImage(f))) {
                err << "one colour (or unreadable): " << f << '\n';
                ++bad;
            }
        }
        return bad == 0 && !cli.positionalArguments().isEmpty() ? 0 : 1;
    }
    if (cli.isSet(checkTexts)) {
        QStringList names = cli.positionalArguments();
        if (names.isEmpty()) names = all.keys();
        for (const QString &n : names) {
            if (!all.contains(n)) {
                err << "no state " << n << '\n';
                return 2;
            }
        }
        return checkText(all, names, out) == 0 ? 0 : 1;
    }
    if (cli.positionalArguments().size() != 1 || !all.contains(cli.positionalArguments().first())) {
        err << "usage: tessera-gallery <state> [--screenshot PNG] (--list names the states)\n";
        return 2;
    }
    StateWidget w(all.value(cli.positionalArguments().first())());
    w->move(0, 0);
    w->show();
    w->raise();
    w->activateWindow();
    plat::TimerHandle saver;
    if (cli.isSet(shot)) {
        const QString path = cli.value(shot);
        QWidget *win = w.get();
        const auto save = [path, win] {
            win->repaint();  // painted now, whatever the compositor did meanwhile
            QScreen *s = win->screen();
            const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
            const QPixmap p = x11 && s != nullptr ? s->grabWindow(win->winId()) : win->grab();
            const bool ok = p.save(path);
            QCoreApplication::exit(ok ? 0 : 1);
        };
        // The picture is taken once the window is on the screen (a loaded machine maps it late) and, for a
        // state that settles by itself (it carries the property "galleryReady" and sets it once it stands),
        // once it stands; then after a paint. Others are shot 600 ms after they are on the screen.
        const bool settles = win->property("galleryReady").isValid();
        auto *waitForReady = new QTimer(&app);
        const int64_t giveUpMs = plat::Clock::nowMs() + 90'000;
        QObject::connect(
            waitForReady, &QTimer::timeout, &app, [win, waitForReady, save, giveUpMs, settles, &saver] {
                const bool shown = win->windowHandle() != nullptr && win->windowHandle()->isExposed();
                if (shown && (!settles || win->property("galleryReady").toBool())) {
                    waitForReady->stop();
                    saver = plat::Scheduler::current().after(settles ? 200 : 600, win, save);
                } else if (plat::Clock::nowMs() > giveUpMs) {
                    QTextStream(stderr) << (shown ? "the state did not become ready within 90 s\n"
                                                  : "the window was not shown within 90 s\n");
                    QCoreApplication::exit(1);
                }
            });
        waitForReady->start(50);
    }
    return app.exec();
}
