// The question sheet the windows share: what it shows, which button is default and which Escape's, and the
// one answer it gives (or none once its window is gone).
#include "appkit/PlainWidgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>

namespace {

// deleteLater only posts an event, and processEvents called outside a running event loop leaves it
// queued, so the deferred deletes are sent by their type first. The second call runs whatever
// those deletes post in turn.
void drainDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The text holds markup on purpose, to show that it comes out letter for letter. The object names
// of the two buttons are what the tests find them by.
appkit::ConfirmSheet deleteQuestion() {
    appkit::ConfirmSheet s;
    s.name = QStringLiteral("t.question");
    s.text = QStringLiteral("Delete <b>notes.txt</b>?");
    s.details = QStringLiteral("It goes to the recycle bin.");
    s.okTitle = QStringLiteral("Delete");
    s.cancelTitle = QStringLiteral("Cancel");
    s.okName = QStringLiteral("t.ok");
    s.cancelName = QStringLiteral("t.cancel");
    s.title = QStringLiteral("Tessera");
    s.icon = QMessageBox::Warning;
    return s;
}

TEST(ConfirmSheet, ShowsWhatItIsGiven) {
    QWidget window;
    QPointer<QMessageBox> box = appkit::openConfirmSheet(&window, deleteQuestion(), [](bool) {});
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), "t.question");
    EXPECT_EQ(box->text(), "Delete <b>notes.txt</b>?");
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a file name is never read as markup";
    EXPECT_EQ(box->informativeText(), "It goes to the recycle bin.");
    EXPECT_EQ(box->windowTitle(), "Tessera");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    auto *ok = box->findChild<QPushButton *>(QStringLiteral("t.ok"));
    auto *cancel = box->findChild<QPushButton *>(QStringLiteral("t.cancel"));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text(), "Delete");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(box->defaultButton(), ok);
    EXPECT_EQ(box->escapeButton(), cancel);
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));

    // Details, title and icon stay unset here, so this sheet shows what the struct gives by
    // default: the question icon and two empty texts.
    appkit::ConfirmSheet plain;
    plain.name = QStringLiteral("t.plain");
    plain.text = QStringLiteral("Unbind?");
    plain.okTitle = QStringLiteral("OK");
    plain.cancelTitle = QStringLiteral("Cancel");
    QPointer<QMessageBox> second = appkit::openConfirmSheet(&window, plain, [](bool) {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->icon(), QMessageBox::Question);
    EXPECT_TRUE(second->informativeText().isEmpty());
    EXPECT_TRUE(second->windowTitle().isEmpty());
    // Both boxes are closed and deleted while their window still stands, so nothing of them is
    // left for the next test.
    box->reject();
    second->reject();
    drainDeletes();
}

TEST(ConfirmSheet, AnswersOnceByHowItClosed) {
    struct Case {
        const char *how;
        std::function<void(QMessageBox *)> close;
        bool confirmed;
    };
    const Case cases[] = {
        {"the first button", [](QMessageBox *b) { b->findChild<QPushButton *>("t.ok")->click(); }, true},
        {"the second button", [](QMessageBox *b) { b->findChild<QPushButton *>("t.cancel")->click(); },
         false},
        {"Escape",
         [](QMessageBox *b) {
             // The key goes straight to the box, so the case does not depend on which window has
             // the focus.
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(b, &esc);
         },
         false},
        {"its window's close", [](QMessageBox *b) { b->close(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        QWidget window;
        int answers = 0;
        // An empty optional equals neither true nor false, so a missing answer fails the
        // comparison below instead of passing as a refusal.
        std::optional<bool> answer;
        // The callback writes to locals of this pass; the box is closed and its delete drained
        // before they go out of scope.
        QPointer<QMessageBox> box = appkit::openConfirmSheet(&window, deleteQuestion(), [&](bool confirmed) {
            ++answers;
            answer = confirmed;
        });
        ASSERT_TRUE(box);
        c.close(box);
        drainDeletes();
        // A click on a button also closes the box, so a sheet that reported both would count 2
        // here.
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, c.confirmed);
        EXPECT_FALSE(box) << "deleted once closed";
    }
}

TEST(ConfirmSheet, NoAnswerOnceItsWindowIsGone) {
    // Held by pointer so that the window can be destroyed while the test goes on and the counter
    // still lives.
    auto window = std::make_unique<QWidget>();
    int answers = 0;
    QPointer<QMessageBox> box =
        appkit::openConfirmSheet(window.get(), deleteQuestion(), [&](bool) { ++answers; });
    window.reset();
    // Anything still posted runs before the count is read, so a late answer would be seen too.
    drainDeletes();
    EXPECT_FALSE(box);
    EXPECT_EQ(answers, 0);
}

TEST(ConfirmSheet, ThePlainQuestionRunsItsActionOnlyWhenConfirmed) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        QWidget window;
        int runs = 0;
        // This overload takes no names for its buttons, so they are reached by their roles,
        // default and Escape, and its action takes no argument: a refusal shows only as a count of
        // 0.
        QPointer<QMessageBox> box = appkit::openConfirmSheet(
            &window, QStringLiteral("t.simple"), QStringLiteral("Clear the records?"),
            QStringLiteral("Clear"), QStringLiteral("Cancel"), [&] { ++runs; });
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        (confirm ? box->defaultButton() : box->escapeButton())->click();
        drainDeletes();
        EXPECT_EQ(runs, confirm ? 1 : 0);
    }
}

}  // namespace
