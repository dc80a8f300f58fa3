/*
 * Shows small windows whose widgets are too narrow, wide enough or scrolled away, and checks which
 * texts findCutText reports for them. Each test gives its widgets fixed sizes, shows the window
 * and drains pending work before asking, because only visible widgets count. A text that must be
 * reported is paired with one that must not, so a check that finds nothing fails as surely as one
 * that reports everything.
 */
#include "appkit/TextFit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "appkit/ProgressOverlay.h"
#include "testing/app_test_util.h"
#include "views/QVButton.h"

namespace {

// Has no spaces and is far wider than the 60 to 120 pixel widgets it is put in, yet has to fit the
// 400 and 500 pixel labels of the scroll area test.
const QString kLong = QStringLiteral("ダウンロード先のフォルダーを選択してください");
const QString kShort = QStringLiteral("OK");

// Keeps only the texts, for checks where the place and the sizes don't matter.
QStringList cutTexts(QWidget *root) {
    QStringList out;
    for (const appkit::CutText &c : appkit::findCutText(root)) out << c.text;
    return out;
}

// Each kind of widget with a text far too long for it is found, and the same widget with a short text is
// not; a hidden one is left alone.
TEST(TextFit, LabelsAndButtonsTooSmallForTheirText) {
    // `make` parents its widget to the given window, which deletes it, and returns the one that
    // the test later hides.
    struct Case {
        const char *kind;
        std::function<QWidget *(QWidget *, const QString &)> make;
    } cases[] = {
        {"label",
         [](QWidget *p, const QString &t) {
             auto *l = new QLabel(t, p);
             l->setGeometry(10, 10, 60, 24);
             return static_cast<QWidget *>(l);
         }},
        {"wrapped label",
         [](QWidget *p, const QString &t) {
             // The text is doubled so that it needs several lines at 120 pixels; the 24 pixel
             // height is then what falls short. The short text becomes "OKOK" and still fits on
             // one line.
             auto *l = new QLabel(t + t, p);
             l->setWordWrap(true);
             l->setGeometry(10, 10, 120, 24);
             return static_cast<QWidget *>(l);
         }},
        {"push button",
         [](QWidget *p, const QString &t) {
             auto *b = new QPushButton(t, p);
             b->setGeometry(10, 10, 70, 30);
             return static_cast<QWidget *>(b);
         }},
        {"tool button",
         [](QWidget *p, const QString &t) {
             auto *b = new QToolButton(p);
             b->setText(t);
             b->setGeometry(10, 10, 60, 30);
             return static_cast<QWidget *>(b);
         }},
        {"check box",
         [](QWidget *p, const QString &t) {
             auto *b = new QCheckBox(t, p);
             b->setGeometry(10, 10, 70, 30);
             return static_cast<QWidget *>(b);
         }},
        {"flat button",
         [](QWidget *p, const QString &t) {
             auto *b = new QVButton(p);
             b->setText(t);
             b->setGeometry(10, 10, 70, 30);
             return static_cast<QWidget *>(b);
         }},
        {"blue button",
         [](QWidget *p, const QString &t) {
             auto *b = new QVBlueButton(p);
             b->setText(t);
             b->setGeometry(10, 10, 90, 30);
             return static_cast<QWidget *>(b);
         }},
        {"message box",
         [](QWidget *p, const QString &t) {
             // The host bounds the overlay to 200 by 150. The overlay is returned rather than the
             // host, so the hiding step acts on the message box itself.
             auto *host = new QWidget(p);
             host->setGeometry(0, 0, 200, 150);
             auto *o = new appkit::ProgressOverlay(host);
             o->setMode(appkit::ProgressOverlay::Mode::Text);
             o->setLabelText(t);
             o->showAnimated(false);
             return static_cast<QWidget *>(o);
         }},
    };
    for (const Case &c : cases) {
        for (const QString &text : {kLong, kShort}) {
            // A fresh window for each text keeps one case's widgets out of the next case's result.
            QWidget window;
            window.resize(400, 300);
            QWidget *w = c.make(&window, text);
            window.show();
            apptest::drain();
            const QStringList cut = cutTexts(&window);
            if (text == kLong) {
                // Stops the test here on an empty list, since first() below needs an element.
                ASSERT_EQ(cut.size(), 1) << c.kind;
                // A prefix is compared because the wrapped label holds the text twice.
                EXPECT_TRUE(cut.first().startsWith(text)) << c.kind;
                // Text and size stay as they were, so only the lost visibility can empty the list.
                w->hide();
                EXPECT_TRUE(cutTexts(&window).isEmpty()) << c.kind << " hidden";
            } else {
                EXPECT_TRUE(cut.isEmpty()) << c.kind << ": " << cut.join('|').toStdString();
            }
        }
    }
}

// A label wide enough for its text but reaching past its parent is cut there; inside a scroll area it is
// only scrolled away.
TEST(TextFit, LabelsReachingPastTheirParent) {
    QWidget window;
    window.resize(400, 300);
    auto *box = new QWidget(&window);
    box->setGeometry(10, 10, 100, 40);
    auto *past = new QLabel(kLong, box);
    past->setGeometry(0, 0, 400, 24);
    // Right alignment puts the text at the far end of the 400 pixels, beyond the 100 that the box
    // leaves visible.
    past->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *scroll = new QScrollArea(&window);
    scroll->setGeometry(10, 100, 100, 80);
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
    auto *content = new QWidget;
    content->resize(500, 40);
    (new QLabel(kLong, content))->setGeometry(0, 0, 500, 24);
    scroll->setWidget(content);
    window.show();
    apptest::drain();
    const QList<appkit::CutText> cut = appkit::findCutText(&window);
    ASSERT_EQ(cut.size(), 1);
    // The box's 100 pixels, not the label's own 400, are what the text has.
    EXPECT_EQ(cut.first().has.width(), 100);
    EXPECT_TRUE(cut.first().where.endsWith(QStringLiteral("QWidget/QLabel")))
        << cut.first().where.toStdString();
    // Now the label lies wholly within the box and its text is short, so neither limit cuts it.
    past->setGeometry(0, 0, 100, 24);
    past->setText(kShort);
    EXPECT_TRUE(appkit::findCutText(&window).isEmpty());
}

// Column titles: a section narrower than its title is found by its index.
TEST(TextFit, ColumnTitlesNarrowerThanTheirText) {
    // Declared before the table so that it is destroyed after it.
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({kLong, kShort});
    QTableView table;
    table.setModel(&model);
    // Sections exist only once the model is set. Both get 60 pixels, so the titles alone decide
    // which is cut.
    table.horizontalHeader()->resizeSection(0, 60);
    table.horizontalHeader()->resizeSection(1, 60);
    table.resize(300, 200);
    table.show();
    apptest::drain();
    const QList<appkit::CutText> cut = appkit::findCutText(&table);
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut.first().text, kLong);
    EXPECT_TRUE(cut.first().where.endsWith(QStringLiteral("[0]"))) << cut.first().where.toStdString();
    EXPECT_EQ(cut.first().has.width(), 60);
}

}  // namespace
