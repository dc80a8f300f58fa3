/*
 * Fills a map with named builders, each making one window in a fixed state with the keyboard focus
 * on a chosen widget. Nothing is built until a builder is called; it then creates its widgets,
 * sets their state, hands the window to focusWhenShown() and returns it to the caller.
 * focusWhenShown() finishes the work later from a timer, since focus can only settle once the
 * window is on screen, and reports the end through the "galleryReady" property. The target is
 * passed as a function, so a builder can hold it back until its content has loaded.
 */
#include "shell/FocusGallery.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "login/QVAreaCodePicker.h"
#include "login/QVLoginWindowController.h"
#include "model/QVFileInfo.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "views/QVButton.h"
#include "views/QVSetWindowController.h"

namespace {

using Builder = std::function<QWidget *()>;

// The network check that answers false is in force only while the window is constructed; it is
// replaced by null before the phone number and status are set.
std::pair<QVLoginWindowController *, QVLoginViewController *> login(int64_t status) {
    QVLoginViewController::setNetworkCheck([] { return false; });
    auto *w = new QVLoginWindowController;
    QVLoginViewController::setNetworkCheck(nullptr);
    QVLoginViewController *vc = w->contentViewController();
    vc->phoneNumTextField->setText(QStringLiteral("13800000000"));
    vc->setCurrentShowStatus(status);
    return {w, vc};
}

// The password typed, as the user would (the button and the reason follow the typing).
void typePassword(QVLoginViewController *vc, const QString &password) {
    // On a line edit, setText() does not emit textEdited, which stands for typing by the user, so
    // the signal is emitted by hand.
    vc->phonePasswordTextField->setText(password);
    Q_EMIT vc->phonePasswordTextField->textEdited(password);
}

}  // namespace

// Polls every 50 ms until the window is visible, `target` gives a widget and the window is active,
// then sets the focus once. `target` may run on many ticks, so whatever it does must bear
// repeating.
void focusWhenShown(QWidget *window, std::function<QWidget *()> target) {
    window->setProperty("galleryReady", false);
    // A child of the window, so closing and deleting the window early also ends the polling.
    auto *step = new QTimer(window);
    // Shared, so the count survives from tick to tick even though the lambda's own copies are
    // const.
    auto tries = std::make_shared<int>(0);
    QObject::connect(step, &QTimer::timeout, window, [window, step, tries, target] {
        if (!window->isVisible()) return;
        QWidget *t = target();
        // Only ticks with a target and an inactive window are counted, because a null target
        // returns first. The 40th such tick goes ahead anyway, after about 2 seconds, so a desktop
        // that never activates the window cannot block it; a missing target is waited for without
        // limit.
        if (t == nullptr || (!window->isActiveWindow() && ++*tries < 40)) return;
        step->stop();
        window->activateWindow();
        // Makes the style treat the focus as reached by keyboard, which many styles require before
        // they draw a focus frame.
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        t->setFocus(Qt::TabFocusReason);
        window->update();
        window->setProperty("galleryReady", true);
    });
    step->start(50);
}

void addFocusGalleryStates(QMap<QString, Builder> &m) {
    m["window-login-qr-focus"] = [] {
        auto [w, vc] = login(QVLoginViewController::ShowQRCode);
        vc->showQRCodeForURL(QStringLiteral("https://account.tessera-nas.example/qr/login?authId=") +
                             QString(40, QLatin1Char('7')));
        // A structured binding cannot be captured portably by a lambda, and the QPointer also
        // turns null if the controller is deleted before the timer fires.
        QPointer<QVLoginViewController> c(vc);
        focusWhenShown(w, [c] { return c ? static_cast<QWidget *>(c->qrSwitchPasswordButton) : nullptr; });
        return static_cast<QWidget *>(w);
    };
    m["window-login-phone-focus"] = [] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        typePassword(vc, QStringLiteral("lantern-42"));
        QPointer<QVLoginViewController> c(vc);
        focusWhenShown(w, [c] { return c ? static_cast<QWidget *>(c->phoneLoginBtn) : nullptr; });
        return static_cast<QWidget *>(w);
    };
    m["window-login-phone-disabled"] = [] {
        auto [w, vc] = login(QVLoginViewController::ShowPhone);
        typePassword(vc, QStringLiteral("short"));
        QPointer<QVLoginViewController> c(vc);
        // The focus goes to the password field here, as a disabled button could not take it.
        focusWhenShown(w, [c] { return c ? static_cast<QWidget *>(c->phonePasswordTextField) : nullptr; });
        return static_cast<QWidget *>(w);
    };
    // The pop-up as a plain window, so that the picture holds all of it: `code` chosen, `typed` searched
    // (none: the language's own code).
    const auto picker = [](std::optional<int> code, const QString &typed) {
        QVAreaCodeListInfo codes;
        auto *holder = new QWidget;
        holder->setWindowTitle(QStringLiteral("Area code"));
        auto *l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        auto *picker = new QVAreaCodePicker(codes.areaInfoList, holder);
        // Plain widget flags replace the picker's own, so the layout holds it inside `holder`
        // instead of it opening as a separate window.
        picker->setWindowFlags(Qt::Widget);
        l->addWidget(picker);
        // A given code such as 86 is used as it is; with none, the value comes from the default
        // code string for an empty language argument.
        picker->popUp(holder, code ? *code : areaCodeValueOf(defaultAreaCodeString(QString(), codes)));
        if (!typed.isEmpty()) picker->searchField()->setText(typed);
        QPointer<QVAreaCodePicker> p(picker);
        focusWhenShown(holder, [p] { return p ? static_cast<QWidget *>(p->searchField()) : nullptr; });
        return static_cast<QWidget *>(holder);
    };
    // "ch" typed, China chosen.
    m["window-login-area-picker"] = [picker] { return picker(86, QStringLiteral("ch")); };
    // As it opens in the session's language: the language's code selected, nothing typed.
    m["window-login-area-picker-list"] = [picker] { return picker(std::nullopt, QString()); };
    m["files-list-focus"] = [] {
        // The list in front with the keyboard in it: the current row framed.
        QVSingletonData::sharedManager().privateUserId = 5;
        // Both ids are set on the shared singleton before the controller is built, and they stay
        // set after this builder returns.
        QVSingletonData::sharedManager().publicUserId = 2;
        auto *top = new QVTopFilesViewController;
        top->setWindowTitle(QStringLiteral("Files"));
        top->resize(1000, 640);
        top->viewDidLoad();
        QPointer<QVTopFilesViewController> t(top);
        focusWhenShown(top, [t]() -> QWidget * {
            if (!t) return nullptr;
            QVFilesViewController *root = t->rootList();
            // Returning null makes focusWhenShown() ask again on the next tick, so the window is
            // not ready until the listing has finished with at least 8 entries. That also
            // guarantees that row 4, the fifth, exists.
            if (root->listing().isRequesting() || root->model()->entryCount() < 8) return nullptr;
            // The current index is what keyboard movement starts from, while selectRow()
            // highlights the whole row.
            root->tableView()->setCurrentIndex(root->model()->index(4, 0));
            root->tableView()->selectRow(4);
            return root->tableView();
        });
        return static_cast<QWidget *>(top);
    };
    // The themed buttons with the keyboard on one and others disabled: the blue bar's focus (a white ring
    // inside the frame) and the grey bezel's, each drawn once; disabled in the palette's disabled colours.
    const auto buttons = [](bool focusOnBlue) {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Buttons"));
        w->resize(420, 170);
        const auto plain = [w](const QString &title, QPoint at, bool enabled, bool help) {
            auto *b = new QVButton(w);
            if (help) b->setShowHelpButtonCss();
            b->setText(title);
            b->move(at);
            // Sized after the style and the text are set, because the size hint depends on both.
            b->resize(b->sizeHint());
            b->setEnabled(enabled);
            return b;
        };
        // The only enabled one of the three plain buttons, and so the only one that can take the
        // focus.
        QVButton *focusedPlain = plain(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Control_Definite")),
                                       {20, 20}, true, false);
        plain(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Control_Cancel")), {140, 20}, false, false);
        plain(QVPrivateTools::localizedOrKey(QStringLiteral("QV_MDNS_Bindlist_Unbind")), {260, 20}, false,
              true);
        auto *blue = new QVBlueButton(w);
        blue->setText(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Login_Btn_Login")));
        blue->setGeometry(20, 64, 380, 36);
        auto *off = new QVBlueButton(w);
        off->setText(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Device_Choice_Next")));
        off->setGeometry(20, 114, 130, 34);
        off->setEnabled(false);
        // The cast gives both branches a common type, QWidget pointer.
        QPointer<QWidget> target = focusOnBlue ? static_cast<QWidget *>(blue) : focusedPlain;
        focusWhenShown(w, [target] { return target.data(); });
        return w;
    };
    // `buttons` is captured by value, since the local lambda is gone by the time the map's builder
    // runs.
    m["buttons-focus-blue"] = [buttons] { return buttons(true); };
    m["buttons-focus-plain"] = [buttons] { return buttons(false); };
    m["window-download-dialog-focus"] = [] {
        // Download is the default button (drawn in the accent colour); the focus is on Cancel.
        auto *w = new QVSetWindowController;
        auto file = std::make_shared<QVFileInfo>();
        file->name = QStringLiteral("Holiday 2026.jpg");
        file->setDefault_imageName(QStringLiteral("picture"));
        // One made-up file fills the dialog, and the callback does nothing with the path it is
        // given.
        w->contentViewController()->setHaveDownloadFiles({file}, [](const QString &) {});
        QPointer<QVSetWindowController> p(w);
        focusWhenShown(w, [p] {
            return p ? static_cast<QWidget *>(p->contentViewController()->cancelButton) : nullptr;
        });
        return static_cast<QWidget *>(w);
    };
}
