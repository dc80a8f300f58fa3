/*
 * Keeps one progress overlay in a slot and replaces it whenever a new box is shown. showBox()
 * finds a host widget, builds the overlay on it and hands it to the message queue for that host;
 * finishBox() relabels the same overlay and gives it a closing delay. The slot is a QPointer, so
 * it empties itself if the overlay is destroyed with its host.
 */
#include "views/QVProgressBoxWidget.h"

#include <QMainWindow>

#include "appkit/MessageQueue.h"

void QVProgressBoxWidget::removeBox() {
    if (!m_box || m_box->parentWidget() == nullptr) return;
    appkit::ProgressOverlay *b = m_box;
    // The slot is emptied before the hiding starts, so box() no longer returns an overlay that is
    // still animating out.
    m_box.clear();
    b->setRemoveFromSuperViewOnHide(true);
    b->hideAnimated(true);
}

void QVProgressBoxWidget::showBox(QObject *view, bool, const QString &text, Mode mode, int hideAfterMs) {
    removeBox();
    QWidget *host = qobject_cast<QWidget *>(view);
    // A view that is not a QWidget counts as no view and also falls back to the shell window.
    if (host == nullptr && m_shellWindow) {
        host = m_shellWindow();
        // Over the window's content, not its menu and tool bars.
        if (auto *mw = qobject_cast<QMainWindow *>(host); mw != nullptr && mw->centralWidget() != nullptr)
            host = mw->centralWidget();
    }
    if (host == nullptr) return;
    auto *b = new appkit::ProgressOverlay(host);
    b->setMode(mode == ModeText ? appkit::ProgressOverlay::Mode::Text
                                : appkit::ProgressOverlay::Mode::Indeterminate);
    b->setLabelText(text);
    m_box = b;
    // On screen through the window's message queue: a prompt in its turn, a waiting box at once.
    if (hideAfterMs >= 0)
        appkit::MessageQueue::of(host)->post(b, hideAfterMs);
    else
        appkit::MessageQueue::of(host)->hold(b);
}

void QVProgressBoxWidget::finishBox(const QString &text, int hideAfterMs) {
    if (!m_box) return;
    m_box->setLabelText(text);
    if (QWidget *host = m_box->parentWidget()) appkit::MessageQueue::of(host)->finish(m_box, hideAfterMs);
}
