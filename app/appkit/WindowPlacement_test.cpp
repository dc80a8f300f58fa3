#include "appkit/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace {

const QString kKind = QStringLiteral("placementTestWindow");

struct Opener {
    QWidget window;
    explicit Opener(QRect where) {
        window.setGeometry(where);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// A new secondary window opens centred over the window that opened it, even when that one is far from the
// screen's corner, whether it is named or is the active window.
TEST(WindowPlacement, CentredOverItsOpener) {
    appkit::WindowPlacement::forget(kKind);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char *what;
        QRect opener;
        bool named;  // else found as the active window
    } cases[] = {
        {"named", QRect(screen.left() + 300, screen.top() + 150, 400, 300), true},
        {"the active window", QRect(screen.left() + 120, screen.top() + 220, 360, 260), false},
    };
    for (const auto &c : cases) {
        Opener o(c.opener);
        if (!c.named) {
            o.window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&o.window)) << c.what;
        }
        QWidget child;
        child.resize(200, 100);
        appkit::WindowPlacement::place(&child, kKind, c.named ? &o.window : nullptr);
        EXPECT_NE(child.pos(), QPoint(0, 0)) << c.what;
        const QPoint centre = QRect(child.pos(), child.size()).center();
        const QPoint want = o.window.frameGeometry().center();
        EXPECT_LE((centre - want).manhattanLength(), 2) << c.what;
        child.show();
        child.close();  // not moved by the user: nothing remembered
        EXPECT_FALSE(appkit::WindowPlacement::remembered(kKind)) << c.what;
        // Nor closed while full screen, at the screen's corner.
        appkit::WindowPlacement::place(&child, kKind, &o.window);
        child.showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&child)) << c.what;
        child.close();
        EXPECT_FALSE(appkit::WindowPlacement::remembered(kKind)) << c.what;
    }
}

// A window larger than the room beside its opener stays on the screen, its title bar first.
TEST(WindowPlacement, KeptOnTheScreen) {
    appkit::WindowPlacement::forget(kKind);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Opener o(QRect(screen.left() + 10, screen.top() + 10, 120, 80));
    QWidget child;
    child.resize(400, 300);
    appkit::WindowPlacement::place(&child, kKind, &o.window);
    EXPECT_GE(child.x(), screen.left());
    EXPECT_GE(child.y(), screen.top());
}

// Where the user put a window of a kind is where the next one opens; a place no screen shows is not.
TEST(WindowPlacement, RemembersWhereTheUserPutIt) {
    appkit::WindowPlacement::forget(kKind);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Opener o(QRect(screen.left() + 300, screen.top() + 150, 400, 300));
    const QPoint userSpot = screen.topLeft() + QPoint(40, 60);
    QPoint userClient;  // inside the frame, as the place is kept and put back
    {
        QWidget first;
        first.resize(200, 100);
        appkit::WindowPlacement::place(&first, kKind, &o.window);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.move(userSpot);  // the user drags it
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.pos() == userSpot; }));
        userClient = first.geometry().topLeft();
        first.close();
    }
    ASSERT_TRUE(appkit::WindowPlacement::remembered(kKind));
    EXPECT_EQ(*appkit::WindowPlacement::remembered(kKind), userClient);
    QWidget second;
    second.resize(200, 100);
    appkit::WindowPlacement::place(&second, kKind, &o.window);
    EXPECT_EQ(second.geometry().topLeft(), userClient);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.pos() == userSpot; })) << "not where the user put it";
    second.hide();
    // Another kind is not moved by it.
    QWidget other;
    other.resize(200, 100);
    appkit::WindowPlacement::forget(kKind + "2");
    appkit::WindowPlacement::place(&other, kKind + "2", &o.window);
    EXPECT_NE(other.pos(), userSpot);
    // A remembered place off every screen: centred over the opener instead.
    {
        QWidget gone;
        gone.resize(200, 100);
        appkit::WindowPlacement::place(&gone, kKind, &o.window);
        gone.show();
        gone.move(screen.bottomRight() + QPoint(3000, 3000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone.pos().x() > screen.right(); }));
        gone.close();
    }
    QWidget third;
    third.resize(200, 100);
    appkit::WindowPlacement::place(&third, kKind, &o.window);
    EXPECT_LE(
        (QRect(third.pos(), third.size()).center() - o.window.frameGeometry().center()).manhattanLength(), 2);
    appkit::WindowPlacement::forget(kKind);
}

}  // namespace
