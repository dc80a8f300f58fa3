// The password alert typed into like a user: the first button follows the check once both entries hold
// two characters, the error line shows the first failure, and only the first button with a legal pair
// hands the password out.
#include "hiddenspace/QVPasswordAlertDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

void type(ZRActiveSecureTextField *f, const QString &text) {
    f->secureTextField()->clear();
    QTest::keyClicks(f->secureTextField(), text);
}

QVPasswordAlertDialog *runAlert(QVPasswordAlertCompletion completion) {
    auto alert = QVPasswordAlert::create();
    alert->setMessageText(QStringLiteral("Set a password for the hidden space"));
    alert->addButtonWithTitle(QStringLiteral("Open"));
    alert->addButtonWithTitle(QStringLiteral("Cancel"));
    alert->passwordBeginSheetModalForWindowCompletionHandler(std::move(completion));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QVPasswordAlertDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}

struct Installed {
    Installed() { QVPasswordAlertWindow::install(); }
    ~Installed() { QVPasswordAlert::setMaker({}); }
};

}  // namespace

TEST(PasswordAlert, TheFirstButtonFollowsTheCheckFromTwoCharactersOn) {
    Installed installed;
    QVPasswordAlertDialog *d = runAlert({});
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->button(0)->isEnabled());
    struct Case {
        QString first, second;
        bool enabled;
        const char *error;  // null: the line is hidden
    };
    const QString p32(32, QLatin1Char('p')), p33(33, QLatin1Char('p'));
    const Case cases[] = {
        {"abc", "abd", false, "The passwords do not match"},
        {"abcde", "abcde", false, "The password must be 6 to 32 characters long"},
        {"abcdef", "abcdef", true, nullptr},
        {p32, p32, true, nullptr},
        {p33, p33, false, "The password must be 6 to 32 characters long"},
    };
    for (const Case &c : cases) {
        type(d->firstTextField(), c.first);
        type(d->secendTextField(), c.second);
        EXPECT_EQ(d->button(0)->isEnabled(), c.enabled) << c.first.size();
        EXPECT_EQ(d->errorTextField()->isVisible(), c.error != nullptr) << c.first.size();
        if (c.error) {
            EXPECT_EQ(d->errorTextField()->text(), QString::fromUtf8(c.error));
        }
    }
    // Under two characters in one entry, typing changes neither the button nor the line.
    type(d->firstTextField(), QStringLiteral("abc"));
    type(d->secendTextField(), QStringLiteral("abd"));
    ASSERT_TRUE(d->errorTextField()->isVisible());
    d->secendTextField()->secureTextField()->clear();
    QTest::keyClicks(d->secendTextField()->secureTextField(), QStringLiteral("x"));
    EXPECT_FALSE(d->button(0)->isEnabled());
    // Beginning to edit an entry hides the error line.
    d->firstTextField()->secureTextField()->clearFocus();
    d->activeSecureTextFieldBegainEidt(d->firstTextField());
    EXPECT_FALSE(d->errorTextField()->isVisible());
    d->button(1)->click();
    apptest::drain();
}

TEST(PasswordAlert, ClosingHandsOutThePasswordOnlyForTheFirstButtonWithALegalPair) {
    Installed installed;
    struct Case {
        QString first, second;
        int button;  // -1: closed another way
        int64_t code;
        QString password;
    };
    const Case cases[] = {
        {"secret1", "secret1", 0, 1000, "secret1"},
        {"secret1", "secret1", 1, 1001, ""},
        {"secret1", "secret1", -1, 1002, ""},
    };
    for (const Case &c : cases) {
        int64_t code = 0;
        QString password = QStringLiteral("unset");
        QVPasswordAlertDialog *d = runAlert([&](int64_t rc, const QString &pw) {
            code = rc;
            password = pw;
        });
        ASSERT_NE(d, nullptr);
        type(d->firstTextField(), c.first);
        type(d->secendTextField(), c.second);
        QPointer<QVPasswordAlertDialog> alive(d);
        if (c.button >= 0)
            d->button(c.button)->click();
        else
            d->reject();
        apptest::drain();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(password, c.password);
        // Nothing of the password stays in the alert.
        if (alive) {
            EXPECT_TRUE(alive->firstTextField()->inputStr().isEmpty());
            EXPECT_TRUE(alive->secendTextField()->inputStr().isEmpty());
        }
    }
}

TEST(PasswordAlert, ReturnPressesTheFirstButtonOnceItIsEnabledAndEscapeCancels) {
    Installed installed;
    // What is typed, the key pressed in the second entry, and the answer (0: none yet).
    struct Case {
        QString first, second;
        int key;
        int64_t code;
        QString password;
    };
    const Case cases[] = {
        {"secret1", "secret2", Qt::Key_Return, 0, "unset"},  // the button is disabled: nothing
        {"secret1", "secret1", Qt::Key_Return, 1000, "secret1"},
        {"secret1", "secret1", Qt::Key_Enter, 1000, "secret1"},
        {"secret1", "secret1", Qt::Key_Escape, 1002, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        int64_t code = 0;
        QString password = QStringLiteral("unset");
        QVPasswordAlertDialog *d = runAlert([&](int64_t rc, const QString &pw) {
            code = rc;
            password = pw;
        });
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->button(0)->isDefault());
        type(d->firstTextField(), c.first);
        type(d->secendTextField(), c.second);
        QTest::keyClick(d->secendTextField()->secureTextField(), Qt::Key(c.key));
        apptest::drain();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(password, c.password);
        if (c.code == 0) d->reject();
        apptest::drain();
    }
}

// Asking for the space's existing password (the unlock of a move into it): one entry, the reason it asks
// again on its error line, the first button enabled while the entry holds 6 to 32 characters, and Return
// hands out what was typed.
TEST(PasswordAlert, AnUnlockHasOneEntryAndHandsOutWhatWasTyped) {
    Installed installed;
    int64_t code = 0;
    QString password = QStringLiteral("unset");
    auto alert = QVPasswordAlert::create();
    alert->setAsksExistingPassword(true);
    alert->setMessageText(QStringLiteral("Locked"));
    alert->setErrorText(QStringLiteral("Wrong password (110017)"));
    alert->addButtonWithTitle(QStringLiteral("Unlock"));
    alert->addButtonWithTitle(QStringLiteral("Cancel"));
    alert->passwordBeginSheetModalForWindowCompletionHandler([&](int64_t rc, const QString &pw) {
        code = rc;
        password = pw;
    });
    QVPasswordAlertDialog *d = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<QVPasswordAlertDialog *>(w); a && a->isVisible()) d = a;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->firstTextField()->isVisible());
    EXPECT_FALSE(d->secendTextField()->isVisible());
    EXPECT_TRUE(d->errorTextField()->isVisible());
    EXPECT_EQ(d->errorTextField()->text(), "Wrong password (110017)");
    EXPECT_FALSE(d->button(0)->isEnabled());
    type(d->firstTextField(), QStringLiteral("short"));
    EXPECT_FALSE(d->button(0)->isEnabled());
    type(d->firstTextField(), QStringLiteral("secret-42"));
    EXPECT_TRUE(d->button(0)->isEnabled());
    QTest::keyClick(d->firstTextField()->secureTextField(), Qt::Key_Return);
    apptest::drain();
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(password, "secret-42");
}
