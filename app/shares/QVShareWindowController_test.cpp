/*
 * Checks that the share window, built from its storyboard, is a white untitled top-level window
 * that offers closing but neither minimizing nor maximizing. A second test puts a label in as
 * content, expects it to fill the window, then swaps in another and expects the first to be
 * destroyed by the window.
 */
#include "shares/QVShareWindowController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "appkit/Storyboard.h"
#include "testing/app_test_util.h"

namespace {

TEST(ShareWindow, TitlelessWhiteWindowWithOnlyTheCloseButton) {
    std::unique_ptr<QWidget> w(
        appkit::Storyboard::instantiate(QStringLiteral("Share"), QStringLiteral("QVShareWindowController")));
    auto *share = qobject_cast<QVShareWindowController *>(w.get());
    ASSERT_NE(share, nullptr);
    const Qt::WindowFlags f = share->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::Window));
    EXPECT_TRUE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(share->windowTitle().isEmpty());
    EXPECT_EQ(share->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_TRUE(share->autoFillBackground());
}

TEST(ShareWindow, TheContentFillsItAndANewOneReplacesTheOld) {
    QVShareWindowController w;
    auto *first = new QLabel(QStringLiteral("first"));
    w.setContentViewController(first);
    w.show();
    apptest::drain();
    EXPECT_EQ(first->parentWidget(), &w);
    EXPECT_EQ(first->geometry(), w.rect());
    // A QPointer turns null when its label dies, so the deletion can be checked without touching
    // freed memory.
    QPointer<QLabel> old(first);
    auto *second = new QLabel(QStringLiteral("second"));
    w.setContentViewController(second);
    // Delivers deletions posted with deleteLater before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(w.contentViewController(), second);
}

}  // namespace
