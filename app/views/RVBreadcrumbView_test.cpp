// The breadcrumb bar tapped like a user.
#include "views/RVBreadcrumbView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "testing/app_test_util.h"

namespace {

// Keeps the delegate calls in the order they come. The start call also stores how many levels the
// bar holds at that moment, so a test can tell trimming before the call from trimming after it; -1
// means the call never came.
struct Recorder : RVBreadcrumbViewDelegate {
    QStringList heard;
    int itemsWhenStartHeard = -1;
    void breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) override {
        heard << "start";
        itemsWhenStartHeard = static_cast<int>(view->items().size());
    }
    void breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *, int index) override {
        heard << QStringLiteral("item %1").arg(index);
    }
};

QList<RVBreadcrumbItemPtr> levels(const QStringList &titles) {
    QList<RVBreadcrumbItemPtr> out;
    for (const QString &t : titles) {
        auto i = std::make_shared<RVBreadcrumbItem>();
        i->title = t;
        out << i;
    }
    return out;
}

// Reads the labels rather than the titles, so a collapsed button counts as "...".
QStringList shown(const RVBreadcrumbView &bar) {
    QStringList out;
    for (const QVBreadCrumbsButton *b : bar.itemViews()) out << b->shownText();
    return out;
}

TEST(BreadcrumbView, ALevelTapTrimsAndReportsTheLastNothing) {
    RVBreadcrumbView bar(QStringLiteral("Home NAS"), QRect(0, 0, 900, 30));
    Recorder r;
    bar.setDelegate(&r);
    bar.show();
    bar.setItems(levels({"Photos", "2026", "Summer", "Beach"}));
    EXPECT_EQ(shown(bar), (QStringList{"Photos", "2026", "Summer", "Beach"}));
    // The last level is where the user already is: no report, and all four levels stay.
    QTest::mouseClick(bar.itemViews().last(), Qt::LeftButton);
    EXPECT_TRUE(r.heard.isEmpty());
    EXPECT_EQ(bar.items().size(), 4);
    // Index 1 is kept and everything after it goes, so two of the four levels remain.
    QTest::mouseClick(bar.itemViews().at(1), Qt::LeftButton);
    EXPECT_EQ(r.heard, QStringList{"item 1"});
    EXPECT_EQ(shown(bar), (QStringList{"Photos", "2026"}));
}

TEST(BreadcrumbView, TheCollapsedButtonGoesToItsLevelAndAResizeRefits) {
    const QStringList titles{"Documents", "Projects", "Tessera client", "Screenshots", "Final"};
    RVBreadcrumbView bar(QString(), QRect(0, 0, 900, 30));
    EXPECT_EQ(bar.startButton()->breadCrumbsTitle(), "Tessera");
    Recorder r;
    bar.setDelegate(&r);
    bar.show();
    bar.setItems(levels(titles));
    EXPECT_EQ(shown(bar), titles);
    // Narrow: the two deepest levels, "..." for the one before them.
    const double need = bar.rootTitleWidth() + 35 + RVBreadcrumbView::titleWidth("Screenshots") + 20 +
                        RVBreadcrumbView::titleWidth("Final") + 20;
    // Ten pixels over what the start button and the two deepest titles need, too little for a
    // third full title.
    bar.resize(static_cast<int>(need) + 10, 30);
    apptest::drain();
    EXPECT_EQ(shown(bar), (QStringList{"...", "Screenshots", "Final"}));
    // The button is first in the row but stands for index 2: of five levels, 3 and 4 have their
    // own buttons. The report carries the level's index, not the button's position, and levels 0
    // to 2 stay.
    QTest::mouseClick(bar.itemViews().first(), Qt::LeftButton);
    EXPECT_EQ(r.heard, QStringList{"item 2"});
    EXPECT_EQ(bar.items().size(), 3);
    // Wide again: every level that is left.
    bar.resize(900, 30);
    apptest::drain();
    EXPECT_EQ(shown(bar), (QStringList{"Documents", "Projects", "Tessera client"}));
}

TEST(BreadcrumbView, StartEmptiesTheLevelsBeforeTheDelegateHears) {
    RVBreadcrumbView bar(QStringLiteral("Home NAS"), QRect(0, 0, 600, 30));
    Recorder r;
    bar.setDelegate(&r);
    bar.show();
    bar.setItems(levels({"a", "b"}));
    QTest::mouseClick(bar.startButton(), Qt::LeftButton);
    EXPECT_EQ(r.heard, QStringList{"start"});
    // The count was taken inside the callback, so 0 shows that the levels had gone before the
    // delegate heard of the tap.
    EXPECT_EQ(r.itemsWhenStartHeard, 0);
    EXPECT_TRUE(bar.itemViews().isEmpty());
    // An empty list leaves the buttons as they are.
    bar.setItems(levels({"a"}));
    bar.setItems({});
    EXPECT_EQ(shown(bar), QStringList{"a"});
}

}  // namespace
