/*
 * Checks which levels the fitting keeps, cuts, collapses or hides, through a table of bars and
 * widths, and then where the buttons stand. A bar written as root + 35 + 160 is the start button,
 * the reserve and 160 left for the levels.
 */
#include "tools/RVBreadcrumbFitting.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// "i:w" per button, "...i" for the collapsed one.
QString shown(const QList<RVBreadcrumbFitButton> &buttons) {
    QStringList out;
    // A collapsed button is printed without its width, so the last test checks that width on its
    // own.
    for (const auto &b : buttons)
        out << (b.collapsed ? QStringLiteral("...%1").arg(b.index)
                            : QStringLiteral("%1:%2").arg(b.index).arg(b.width));
    return out.join(' ');
}

// 15 is the edge: 15 + 20 is exactly 35, so any wider title grows the level.
TEST(BreadcrumbFitting, LevelWidthIsTitlePlusTwentyAtLeastThirtyFive) {
    EXPECT_EQ(RVBreadcrumbFitting::levelWidth(0), 35);
    EXPECT_EQ(RVBreadcrumbFitting::levelWidth(15), 35);
    EXPECT_EQ(RVBreadcrumbFitting::levelWidth(40), 60);
}

// In the row with 80 + 50, the deepest level takes 80, the next is cut to the 50 left, and level 0
// uses the reserve.
TEST(BreadcrumbFitting, Cases) {
    const double root = 60;  // the start button's width
    const struct {
        const char *what;
        QList<double> widths;
        double bar;
        const char *expected;
    } cases[] = {
        {"all fit, the reserve stays empty", {50, 50}, root + 35 + 100, "0:50 1:50"},
        {"all fit with room to spare", {50, 80, 40}, 500, "0:50 1:80 2:40"},
        {"one level that fits needs no reserve", {100}, root + 100, "0:100"},
        {"too narrow: the deepest stay, the next collapses, the rest hide",
         {80, 80, 80, 80},
         root + 35 + 160,
         "...1 2:80 3:80"},
        {"the leftmost shown level is cut to the space left",
         {80, 80, 80},
         root + 35 + 80 + 50,
         "...0 1:50 2:80"},
        {"space left below 35 after a level: the next one collapses",
         {80, 80, 80},
         root + 35 + 80 + 34,
         "...1 2:80"},
        {"less than 35 after the reserve: only the collapsed deepest level",
         {80, 80},
         root + 35 + 34,
         "...1"},
        {"no room at all: the collapsed deepest level still shows", {80, 80}, root, "...1"},
        {"a single level that does not fit is not shown", {80}, root + 34, ""},
        {"a single level is cut to the space, not collapsed", {80}, root + 40, "0:40"},
        {"nothing to show", {}, 300, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shown(RVBreadcrumbFitting::fit(c.widths, c.bar, root)), QLatin1String(c.expected))
            << c.what;
    }
}

TEST(BreadcrumbFitting, ButtonsSitSideBySideFromTheStartButton) {
    // Each button starts where the one before ends: 60, 60 + 50 = 110, 110 + 80 = 190.
    const auto b = RVBreadcrumbFitting::fit({50, 80, 40}, 500, 60);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0].x, 60);
    EXPECT_EQ(b[1].x, 110);
    EXPECT_EQ(b[2].x, 190);
    // The collapsed button comes first here, so the next one starts at 60 + 35 = 95.
    const auto c = RVBreadcrumbFitting::fit({80, 80, 80, 80}, 60 + 35 + 160, 60);
    ASSERT_EQ(c.size(), 3);
    EXPECT_EQ(c[0].width, 35);
    EXPECT_EQ(c[1].x, 95);
}

}  // namespace
