// The share dialog and the share-link list driven like a user, with the scripted framework.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <functional>
#include <memory>

#include "QVNotifications.h"
#include "appkit/Make.h"
#include "appkit/Workspace.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareFilesViewController.h"
#include "shares/QVShareWindowController.h"
#include "shares/logic/QVShareTexts.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "views/QVListStateView.h"

using apptest::drain;
using apptest::spinUntil;

namespace {

// Takes the place of the on-screen progress box. It draws nothing and keeps the texts of both
// showing and finishing in one list, in the order they came, so a test can look for a notice
// afterwards.
struct QuietBox final : QVProgressBoxHost {
    QStringList texts;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { texts << text; }
    void finishBox(const QString &text, int) override { texts << text; }
};

// Builds one link as the device would list it. Times are in seconds, and an expect of 0 means the
// link does not run out. The password flag follows from the password: "k3x9" sets it, an empty
// string leaves it off.
QVNasShareFileInfoPtr link(uint64_t id, const QString &url, const QString &pw, uint64_t created = 0,
                           uint64_t expect = 0) {
    auto s = std::make_shared<QVNasShareFileInfo>();
    s->shareId = id;
    s->shareUrl = url;
    s->sharePw = pw;
    s->shareHasPw = !pw.isEmpty();
    s->shareName = QStringLiteral("file %1").arg(id);
    s->shareFileCount = 1;
    s->shareCreateTime = created;
    s->shareExpect = expect;
    s->shareStatus = 1;
    return s;
}

// Answers a message box by the role of its button, not by its wording. Returns false when the
// named box does not become visible in time or has no button of the wanted role, so callers assert
// on the result.
bool answer(QWidget *parent, const char *name, bool first) {
    QMessageBox *box = nullptr;
    // The box can exist before it is on screen, and a click would then miss it, so both are waited
    // for.
    if (!spinUntil([&] {
            box = parent->findChild<QMessageBox *>(QString::fromLatin1(name));
            return box != nullptr && box->isVisible();
        }))
        return false;
    for (QAbstractButton *b : box->buttons()) {
        const auto role = box->buttonRole(b);
        if ((first && role == QMessageBox::AcceptRole) || (!first && role == QMessageBox::RejectRole)) {
            QTest::mouseClick(b, Qt::LeftButton);
            drain();
            return true;
        }
    }
    return false;
}

// Runs the share screens against a scripted framework, a fake clock, a recording URL opener and a
// silent progress box. These are installed in process-wide places as pointers to members of the
// fixture, so whatever SetUp installs has to be taken out again in TearDown before the fixture
// goes away.
class ShareScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        QVPrivateTools::setProgressBoxHost(&box);
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        plat::Scheduler::setCurrent(&clock);
        // Keeps each address instead of handing it to the desktop, and reports success to the
        // caller.
        appkit::Workspace::setOpenerForTests([this](const QUrl &u) {
            opened << u.toString();
            return true;
        });
        // A known text, so a test can tell a clipboard left alone from one that was written to.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override {
        // The order matters. The widgets go first, while the framework and clock they use are
        // still installed. Held answers are then released and drained, so that late callbacks run
        // now and not after the pointers have been reset.
        widgets.clear();
        fake.releaseAllHeld();
        drain();
        appkit::Workspace::setOpenerForTests({});
        plat::Scheduler::setCurrent(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVPrivateTools::setProgressBoxHost(nullptr);
    }
    // Opens the dialog for one blank file entry. The fixture owns it: the pointer is good until
    // the widgets list is cleared, and a test may open several.
    QVShareCreateViewController *dialog() {
        auto *d = new QVShareCreateViewController;
        d->viewDidLoad();
        d->setupSharedFilesWithArray({std::make_shared<QVFileInfo>()});
        d->show();
        widgets.emplace_back(d);
        return d;
    }
    QVShareFilesViewController *shareList(const QList<QVNasShareFileInfoPtr> &rows) {
        // The answer has to be scripted before the list is shown, because showing it sends the
        // request.
        fake.script("qvNasGetShareListByStartIndex", FakeAnswer().withData(QVariant::fromValue(rows)));
        auto *l = appkit::make<QVShareFilesViewController>();
        l->resize(900, 500);
        l->show();
        widgets.emplace_back(l);
        // Waits for the rows to arrive. With an empty list the counts match at once, so this would
        // not prove that the device had answered; the test of the empty list holds the answer back
        // instead.
        EXPECT_TRUE(spinUntil([&] { return l->model()->rowCount() == rows.size(); }));
        return l;
    }
    static void clickBox(QVShareFilesViewController *l, int row) {
        QTableView *v = l->tableView();
        // The check box is painted inside the name cell and is no widget of its own, so its place
        // is worked out from the cell's rectangle. The click goes to the viewport, whose
        // coordinates visualRect uses.
        const QRect cell = v->visualRect(v->model()->index(row, QVShareFilesModel::NameColumn));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QVShareFileNameCell::checkBoxRect(cell).center());
        drain();
    }

    QuietBox box;
    FakeFramework fake;
    // In milliseconds: the same moment as the 1'700'000'000 seconds that the validity test counts
    // from.
    plat::FakeScheduler clock{1'700'000'000'000};
    QStringList opened;
    std::vector<std::unique_ptr<QWidget>> widgets;
};

}  // namespace

TEST_F(ShareScreens, TheDialogOpensOnPasswordAndSevenDaysAndThePairsActAsRadios) {
    auto *d = dialog();
    EXPECT_TRUE(d->firstSecretCheckBox()->isChecked());
    EXPECT_TRUE(d->sevenInvalidCheckBox()->isChecked());
    EXPECT_FALSE(d->firstPublicCheckBox()->isChecked());
    EXPECT_FALSE(d->forererInvalidCheckBox()->isChecked());
    d->firstPublicCheckBox()->click();
    EXPECT_TRUE(d->firstPublicCheckBox()->isChecked());
    EXPECT_FALSE(d->firstSecretCheckBox()->isChecked());
    // Clicking the box that is already on does not leave the pair empty: its partner takes over,
    // so one of the two stays on.
    d->firstPublicCheckBox()->click();  // on: turns off, the password on
    EXPECT_FALSE(d->firstPublicCheckBox()->isChecked());
    EXPECT_TRUE(d->firstSecretCheckBox()->isChecked());
    d->forererInvalidCheckBox()->click();
    EXPECT_TRUE(d->forererInvalidCheckBox()->isChecked());
    EXPECT_FALSE(d->sevenInvalidCheckBox()->isChecked());
}

// The dialog names what it shares under each view's heading: the one entry, or the first and how many more;
// a long name is cut in its middle and the count stays on screen.
TEST_F(ShareScreens, TheDialogNamesWhatItShares) {
    const auto entry = [](const QString &name) {
        auto e = std::make_shared<QVFileInfo>();
        e->name = name;
        e->path = QStringLiteral("/") + name;
        return e;
    };
    auto *d = dialog();
    d->setupSharedFilesWithArray({entry(QStringLiteral("Trip 2026"))});
    // Three of the dialog's views carry this line, and one call has to fill them all.
    ASSERT_EQ(d->whatLabels().size(), 3);
    for (QLabel *l : d->whatLabels()) EXPECT_EQ(l->text(), QStringLiteral("Sharing “Trip 2026”"));
    EXPECT_TRUE(d->whatLabels().first()->isVisible());
    const QString longName = QStringLiteral("Family holiday pictures and videos from the summer of 2025.zip");
    // Calling it again replaces the earlier names. Three entries give "and 2 more", since the
    // first is named and does not count.
    d->setupSharedFilesWithArray(
        {entry(longName), entry(QStringLiteral("b.jpg")), entry(QStringLiteral("c"))});
    QLabel *shown = d->whatLabels().first();
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("Sharing “Family"))) << shown->text().toStdString();
    EXPECT_TRUE(shown->text().endsWith(QStringLiteral(".zip” and 2 more"))) << shown->text().toStdString();
    // Measured with the label's own font. The count takes up room too, so the name has to be cut
    // to what is left beside it, not to the full width.
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width());
    // The tooltip starts with the uncut name, the place to read what the label leaves out.
    EXPECT_TRUE(shown->toolTip().startsWith(longName));
}

TEST_F(ShareScreens, CreationSendsTheChoicesAndCopiesLinkAndPassword) {
    // Each row ties a pair of choices to the two numbers sent with the files and to the page that
    // follows. The untouched dialog sends 1026 and 1027; public and permanent send 1025 and 1028.
    // Mixed pairs are not tried here.
    const struct {
        bool makePublicAndPermanent;
        int64_t shape, invalid;
        int view;
    } cases[] = {{false, 1026, 1027, QVShareCreateViewController::SecretView},
                 {true, 1025, 1028, QVShareCreateViewController::PublicView}};
    for (const auto &c : cases) {
        auto *d = dialog();
        if (c.makePublicAndPermanent) {
            // One click per pair is enough, as the partner switches itself off.
            d->firstPublicCheckBox()->click();
            d->forererInvalidCheckBox()->click();
        }
        const QString pw = c.makePublicAndPermanent ? QString() : QStringLiteral("k3x9");
        fake.script(
            "qvNasCreateShareByFileList",
            FakeAnswer().withData(QVariant::fromValue(link(7, QStringLiteral("https://s.example/a"), pw))));
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("firstSureButton")), Qt::LeftButton);
        // Read right after the click without waiting, so the request has to go out within the
        // click itself. Only the answer, and with it the change of page, may come later.
        const FakeCall call = fake.lastCall("qvNasCreateShareByFileList");
        ASSERT_EQ(call.args.size(), 3);
        EXPECT_EQ(call.args[1].toLongLong(), c.shape);
        EXPECT_EQ(call.args[2].toLongLong(), c.invalid);
        ASSERT_TRUE(spinUntil([&] { return d->shownView() == c.view; }));
        if (c.view == QVShareCreateViewController::SecretView) {
            EXPECT_EQ(d->secretPasswordTextField()->text(), QStringLiteral("k3x9"));
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("secretCopyButton")),
                              Qt::LeftButton);
            // The link comes first, then the password on a line of its own. The next button
            // replaces this text with the link alone, which shows that no password line is left
            // over.
            EXPECT_EQ(QGuiApplication::clipboard()->text(),
                      sharetext::linkText("https://s.example/a") + "\n" + sharetext::passwordText("k3x9"));
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("secretCopyLinkOnlyButton")),
                              Qt::LeftButton);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), sharetext::linkText("https://s.example/a"));
        } else {
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("publicButton")), Qt::LeftButton);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), sharetext::linkText("https://s.example/a"));
        }
    }
}

// Puts the dialog inside its real window, because Escape is judged by whether that window is still
// visible. The window becomes the dialog's parent, so the dialog is not added to the fixture's
// list, where it would be deleted twice.
TEST_F(ShareScreens, ReturnPressesTheShownPagesDefaultButtonAndEscapeClosesTheDialog) {
    auto window = std::make_unique<QVShareWindowController>();
    auto *d = new QVShareCreateViewController;
    d->viewDidLoad();
    d->setupSharedFilesWithArray({std::make_shared<QVFileInfo>()});
    window->setContentViewController(d);
    window->show();
    fake.script(
        "qvNasCreateShareByFileList",
        FakeAnswer().withData(QVariant::fromValue(link(7, QStringLiteral("https://s.example/k"), "pw7"))));
    // Key, the control with the focus, and what follows.
    struct Case {
        const char *step;
        int key;
        std::function<QWidget *()> focus;
        std::function<bool()> done;
    } cases[] = {
        {"Return on a choice creates the link", Qt::Key_Return, [&] { return d->sevenInvalidCheckBox(); },
         [&] { return d->shownView() == QVShareCreateViewController::SecretView; }},
        {"Return on the created link copies link and password", Qt::Key_Enter,
         [&] { return d->secretPasswordTextField(); },
         [&] {
             return QGuiApplication::clipboard()->text() ==
                    sharetext::linkText("https://s.example/k") + "\n" + sharetext::passwordText("pw7");
         }},
        {"Escape closes", Qt::Key_Escape, [&] { return d->secretLinkTextField(); },
         [&] { return !window->isVisible(); }},
    };
    // Emptied so that the text expected in the second step can come from that step alone.
    QGuiApplication::clipboard()->clear();
    // The steps build on one another and cannot be reordered: the first creates the link, the
    // second needs the page it leads to, and the third closes the window both were on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        QWidget *f = c.focus();
        f->setFocus();
        // The key is sent to a check box or a line edit, not to the button or the window, so each
        // step shows that the key still works from inside that control.
        QTest::keyClick(f, Qt::Key(c.key));
        EXPECT_TRUE(spinUntil(c.done));
    }
    // Return on the created link has to press that page's copy button. A count of 2 would mean
    // that it had pressed the create button of the first page again.
    EXPECT_EQ(fake.callCount("qvNasCreateShareByFileList"), 1);
}

TEST_F(ShareScreens, AnEmptyLinkShowsTheFailureAndLeavesTheClipboard) {
    auto *d = dialog();
    // The answer succeeds but its address is empty. The dialog still moves to the password page,
    // and the failure shows when the user tries to copy.
    fake.script("qvNasCreateShareByFileList",
                FakeAnswer().withData(QVariant::fromValue(link(7, QString(), "pw"))));
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("firstSureButton")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return d->shownView() == QVShareCreateViewController::SecretView; }));
    // Drops what the creation itself reported, so the failure text found below comes from the
    // copy.
    box.texts.clear();
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("secretCopyButton")), Qt::LeftButton);
    // The text from SetUp is still there: a password without a link is not copied on its own.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(box.texts.contains(QStringLiteral("Operation failed")));
}

TEST_F(ShareScreens, ARefusedCreationShowsTheErrorView) {
    auto *d = dialog();
    // An answer with an error code and no link leads to the error page instead of a created-link
    // page.
    fake.script("qvNasCreateShareByFileList", FakeAnswer().withCode(110003));
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("firstSureButton")), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return d->shownView() == QVShareCreateViewController::ErrorView; }));
}

TEST_F(ShareScreens, TheFieldsCopyItemCopiesTheirText) {
    auto *d = dialog();
    // Goes straight to the page with a ready-made link, so no creation request has to be scripted.
    d->showViewWithShareInfo(QVShareCreateViewController::SecretView, link(1, "https://s.example/b", "pw42"));
    for (QLineEdit *field : {d->secretLinkTextField(), d->secretPasswordTextField()}) {
        // The caller owns the returned menu. It is never popped up; its single action is triggered
        // directly, which avoids a blocking menu loop.
        std::unique_ptr<QMenu> menu(QVShareCreateViewController::textFieldMenu(field));
        EXPECT_EQ(menu->title(), QStringLiteral("Copy"));
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Copy"));
        menu->actions().first()->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), field->text());
    }
}

TEST_F(ShareScreens, ValidityColumnReadsTheFakeClock) {
    const uint64_t now = 1'700'000'000;
    // Each lifetime is 604800 seconds, except the last. The first link is 601200 seconds old,
    // which leaves 3600, or one hour. The second ended 60 seconds ago. The third has lifetime 0,
    // so its age plays no part and it reads as permanent.
    auto *l = shareList({link(1, "https://s/1", "", now - (6 * 86400 + 23 * 3600), 604800),
                         link(2, "https://s/2", "", now - 604800 - 60, 604800),
                         link(3, "https://s/3", "", now, 0)});
    const auto text = [&](int row) {
        return l->model()->index(row, QVShareFilesModel::StateColumn).data().toString();
    };
    EXPECT_EQ(text(0), QStringLiteral("Hours left: 1"));
    EXPECT_EQ(text(1), QStringLiteral("Expired"));
    EXPECT_EQ(text(2), QStringLiteral("Permanent"));
}

TEST_F(ShareScreens, SelectedLinksAreCancelledInRowOrderThenOneListRequest) {
    const QList<QVNasShareFileInfoPtr> rows = {link(11, "https://s/a", ""), link(12, "https://s/b", "x"),
                                               link(13, "https://s/c", ""), link(14, "https://s/d", "")};
    auto *l = shareList(rows);
    // Clicked in the order 3, 0, 2 on purpose: the selection comes back sorted, and the cancels
    // below have to follow the rows and not the clicks.
    clickBox(l, 3);
    clickBox(l, 0);
    clickBox(l, 2);
    ASSERT_EQ(l->selectedIndexs(), (QList<int>{0, 2, 3}));
    ASSERT_TRUE(l->cancelShareBtn()->isEnabled());

    // A default answer serves all the calls, unlike a scripted one that is used up. Held, it keeps
    // the run stopped in the middle, so the frozen state can be examined. The calls are cleared
    // after it so that the first load does not count as the reload.
    fake.setDefaultAnswer("qvNasCancelShareByShareInfo", FakeAnswer().held());
    fake.clearCalls();
    QTest::mouseClick(l->cancelShareBtn(), Qt::LeftButton);
    // Nothing is cancelled before the question is accepted.
    ASSERT_TRUE(answer(l, "shares.cancelConfirm", true));
    ASSERT_TRUE(l->inCancelShareFile());

    // Frozen during the run: the check box, refresh and select-all change nothing.
    clickBox(l, 1);
    EXPECT_EQ(l->selectedIndexs(), (QList<int>{0, 2, 3}));
    QTest::mouseClick(l->refreshBtn(), Qt::LeftButton);
    QTest::mouseClick(l->selectedAllBtn(), Qt::LeftButton);
    EXPECT_FALSE(l->selectedAllBtn()->isChecked());
    // Gives a request that one of these clicks had wrongly started the time to be recorded before
    // the count is taken.
    drain();
    EXPECT_EQ(fake.callCount("qvNasGetShareListByStartIndex"), 0);

    // Link 13 stays on the device: the reload says so.
    fake.script("qvNasGetShareListByStartIndex",
                FakeAnswer().withData(
                    QVariant::fromValue(QList<QVNasShareFileInfoPtr>{rows[1], link(13, "https://s/c", "")})));
    // Steps through the run one answer at a time. While link 11 is held the count is 1; releasing
    // it sends 13 and the count becomes 2; releasing that sends 14 and makes it 3. The drain
    // before the second check would expose a cancel sent too early. Releasing the third answer
    // starts the reload.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(spinUntil([&] { return fake.callCount("qvNasCancelShareByShareInfo") == i + 1; }));
        drain();
        EXPECT_EQ(fake.callCount("qvNasCancelShareByShareInfo"), i + 1) << "one at a time";
        ASSERT_TRUE(fake.releaseHeld("qvNasCancelShareByShareInfo"));
    }
    // The list held 4 rows, so 2 can only come from the reload's answer.
    ASSERT_TRUE(spinUntil([&] { return l->model()->rowCount() == 2; }));
    QList<uint64_t> ids;
    for (const FakeCall &c : fake.calls())
        if (c.method == "qvNasCancelShareByShareInfo")
            ids << c.args.at(0).value<QVNasShareFileInfoPtr>()->shareId;
    EXPECT_EQ(ids, (QList<uint64_t>{11, 13, 14}));
    const QStringList names = fake.callNames();
    EXPECT_EQ(names.filter("qvNasGetShareListByStartIndex").size(), 1);
    // The reload comes directly after the last cancel, with no other call between them. Asking
    // sooner would list links that were still waiting to be cancelled.
    EXPECT_EQ(names.lastIndexOf("qvNasCancelShareByShareInfo"),
              names.indexOf("qvNasGetShareListByStartIndex") - 1);
    EXPECT_FALSE(l->inCancelShareFile());
    QStringList notices;
    // Link 12 is also in the reloaded list but was never selected. It is 13, selected and still
    // there, that calls for this notice.
    for (auto *o : l->findChildren<appkit::ProgressOverlay *>()) notices << o->labelText();
    EXPECT_TRUE(notices.contains(QStringLiteral("Some links were not cancelled")))
        << notices.join(", ").toStdString();
}

TEST_F(ShareScreens, TrafficLineFromTheUserService) {
    // Scripted before the list opens, since opening it also asks for the traffic. The amounts are
    // bytes, shown in units of 1024 with three digits: 1'048'576 becomes 1.00MB and 10'485'760
    // becomes 10.0MB.
    fake.script("qvNasGetUserShareInfo",
                FakeAnswer().withData(
                    apptest::map({{"curUseFlow", qint64(1'048'576)}, {"maxUseFlow", qint64(10'485'760)}})));
    auto *l = shareList({link(1, "https://s/1", "")});
    const QString expected = QStringLiteral("Share traffic used: 1.00MB of 10.0MB");
    EXPECT_TRUE(spinUntil([&] { return l->networkFlowStateLab()->text() == expected; }))
        << l->networkFlowStateLab()->text().toStdString();
}

// The traffic line refused for the account's token (the tab opened past the token's lifetime): renewed at
// once, the line is asked for again and shown; when the token could not be renewed then (no reply, or the
// sign-in expired), the line is asked for again as soon as a new token is in place (renewed by another
// call or the clock, or signed in again), and only then.
TEST_F(ShareScreens, TheTrafficLineRefusedForItsTokenIsAskedAgainOnceRenewed) {
    const FakeAnswer traffic = FakeAnswer().withData(
        apptest::map({{"curUseFlow", qint64(1'048'576)}, {"maxUseFlow", qint64(10'485'760)}}));
    const QString expected = QStringLiteral("Share traffic used: 1.00MB of 10.0MB");
    // Each row gives the renewal's answer and whether the line should appear without further help.
    const struct {
        const char *what;
        FakeAnswer renewal;
        bool shownAtOnce;
    } rows[] = {
        {"renewed", FakeAnswer().withData(apptest::map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})),
         true},
        {"not answered", FakeAnswer().withCode(229999), false},
        {"sign-in expired", FakeAnswer().withCode(210007), false},
    };
    QVSingletonData &session = QVSingletonData::sharedManager();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The session is shared by the whole process, so the tokens and the expired state of the
        // row before have to go first.
        session.resetForTests();
        session.userInfo = std::make_shared<QVUserInfo>();
        session.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        session.userInfo->setAccessToken(QStringLiteral("ak-old"));
        fake.clearCalls();
        // Answers to one method are handed out in the order they were scripted: the first traffic
        // request is refused and the second gets the figures. If the renewal fails, the figures
        // stay queued for the later request.
        fake.script("qvNasGetUserShareInfo", FakeAnswer().withCode(210005));
        fake.script("qvNasGetAccessTokenByRefreshToken", row.renewal);
        fake.script("qvNasGetUserShareInfo", traffic);
        auto *l = shareList({link(1, "https://s/1", "")});
        ASSERT_TRUE(spinUntil([&] { return fake.callCount("qvNasGetAccessTokenByRefreshToken") == 1; }));
        drain();
        // Two requests mean the refused one and its repeat. One means that the list is still
        // waiting for a token, and the line stays empty meanwhile.
        EXPECT_EQ(fake.callCount("qvNasGetUserShareInfo"), row.shownAtOnce ? 2 : 1);
        EXPECT_EQ(l->networkFlowStateLab()->text(), row.shownAtOnce ? expected : QString());
        if (row.shownAtOnce) {
            // Removes this row's list before the session is reset, so it cannot react to the next
            // row's tokens and use up an answer meant for the next list.
            widgets.clear();
            continue;
        }
        // A new token in place: renewed (here by another caller), or signed in again after the sign-in
        // expired. The line is asked for again, once.
        if (session.signInExpired()) {
            QVSessionSequence::qvNasLoginServiceByAccessToken(QStringLiteral("ak-new"))->start();
        } else {
            // The failed renewal has used up its answer, so this one needs its own.
            fake.script("qvNasGetAccessTokenByRefreshToken",
                        FakeAnswer().withData(apptest::map({{"accessToken", "ak-new"}, {"exprect", 7200}})));
            QVAccessTokenRenewal::renew([](QVAccessTokenRenewal::Outcome) {});
        }
        EXPECT_TRUE(spinUntil([&] { return l->networkFlowStateLab()->text() == expected; }))
            << l->networkFlowStateLab()->text().toStdString();
        // Announces a token once more. The list has its figures by now and must not ask again, so
        // the count stays at 2: the refusal and one repeat.
        QVAccessTokenRenewal::accessTokenInPlace();
        drain();
        EXPECT_EQ(fake.callCount("qvNasGetUserShareInfo"), 2);
        widgets.clear();
    }
    // Leaves no tokens behind for later tests in the same process.
    session.resetForTests();
}

TEST_F(ShareScreens, OnlyWebLinksOpenAndTheHelpPageIsHttps) {
    auto *l = shareList({link(1, "javascript:alert(1)", ""), link(2, "https://s.example/ok", "")});
    QTableView *v = l->tableView();
    for (int row : {0, 1}) {
        // Aims at the creation time column, away from the check box in the name column.
        const QPoint at = v->visualRect(v->model()->index(row, QVShareFilesModel::CreateTimeColumn)).center();
        QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        drain();
    }
    // Both rows were double-clicked, yet one address reached the opener: the script link was
    // stopped before it, not refused by it.
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://s.example/ok")});
    opened.clear();
    QTest::mouseClick(l->moreAboutShareLab(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The host is left open here; the scheme and the end of the path are what is fixed.
    EXPECT_TRUE(opened.first().startsWith(QStringLiteral("https://"))) << opened.first().toStdString();
    EXPECT_TRUE(opened.first().endsWith(QStringLiteral("/document/71.html?contentOnly")));
}

TEST_F(ShareScreens, AnEmptyListSaysSoOnceTheDeviceAnswered) {
    // Holding the answer keeps the list in the state of having asked, which would otherwise pass
    // too quickly to be seen.
    fake.script("qvNasGetShareListByStartIndex", FakeAnswer().held());
    auto *l = appkit::make<QVShareFilesViewController>();
    l->resize(900, 500);
    l->show();
    widgets.emplace_back(l);
    drain();
    QVListStateView *state = l->listStateView();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->shownWords(), QString()) << "nothing said while the list is asked for";
    // The released answer carries no rows and no error, which is what tells an empty list from one
    // still loading or one that failed.
    ASSERT_TRUE(fake.releaseHeld("qvNasGetShareListByStartIndex"));
    ASSERT_TRUE(spinUntil([&] { return !state->shownWords().isEmpty(); }, 30000));
    EXPECT_EQ(state->shownWords(), QStringLiteral("No shared links"));
}

// A load the outage cut says so; once the session is back the list is asked again, without a click.
TEST_F(ShareScreens, AListTheOutageCutLoadsAgainWhenTheSessionIsBack) {
    fake.script("qvNasGetShareListByStartIndex", FakeAnswer().withCode(kQVTimedOutCode));
    auto *l = appkit::make<QVShareFilesViewController>();
    l->resize(900, 500);
    l->show();
    widgets.emplace_back(l);
    QVListStateView *state = l->listStateView();
    ASSERT_TRUE(spinUntil([&] {
        return state->shownWords().startsWith(QStringLiteral("The device is not answering"));
    })) << state->shownWords().toStdString();
    // Scripted once the failure is on screen, so the row below can only come from a second
    // request.
    fake.script(
        "qvNasGetShareListByStartIndex",
        FakeAnswer().withData(QVariant::fromValue(QList<QVNasShareFileInfoPtr>{link(1, "https://s/1", "")})));
    // What the session tells when it is connected again.
    ASSERT_FALSE(QVSingletonData::sharedManager().reconnectState().notConnected);
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_QVReconnectStateNotification));
    ASSERT_TRUE(spinUntil([&] { return l->model()->rowCount() == 1; }));
    // The outage message has to go once there are rows.
    EXPECT_EQ(state->shownWords(), QString());
}
