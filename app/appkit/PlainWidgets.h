// Small pieces the windows share: a plain-text label in a given size and colour, a secondary window
// around its content, a sheet that reports, a sheet that asks, and a weak reference to a delegate that is not
// a QObject.
#pragma once

#include <QColor>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

namespace appkit {

// A plain-text label (device-provided text is never rich text) at `pixelSize`, bold or not, in `color`
// (invalid: the palette's).
QLabel *plainLabel(QWidget *parent, int pixelSize, bool bold = false, const QColor &color = QColor());

// A secondary window: its title, a white background, no maximise button, `content` filling it.
void setUpPlainWindow(QWidget *window, const QString &title, QWidget *content, const QSize &size);

// Ties a question or picker in a window of its own to `owner`'s window, as the sheets are: a dialog child of
// it (the window manager keeps it over that window) and, unless told otherwise, window-modal (a click on that
// window does not reach it); deleted once `owner` is. Nothing without an owner.
void tieToWindow(QWidget *question, QWidget *owner, Qt::WindowModality modality = Qt::WindowModal);

// The least width at which `window`'s title bar holds its whole title beside the program's name and the
// window manager's buttons ("名前を変更 — Tessera"), in a bold font of the window's size with room to spare.
int titleBarWidth(const QWidget *window);
// Widens `window` to titleBarWidth at least: a small question keeps its title whole.
void widenForTitle(QWidget *window);

// Once, at the start: a window that a question blocks (its owner, that one's owner and so on, as a question
// asked by a question blocks them all) never keeps the keyboard. A click on that window makes
// the window manager focus it and the question take the focus back, after which the program may still count
// the blocked window as focused, and Return and Escape reach nothing; whenever that window is counted so,
// the question asks for the focus again.
void keepKeyboardWithQuestions();

// A sheet on `parent`'s window that tells what an action left undone (plain text, one button titled
// `okTitle`, object name `name`); open at once, deleted once closed.
QMessageBox *openReportSheet(QWidget *parent, const QString &name, const QString &text,
                             const QString &okTitle);

// A question sheet on `parent`'s window (plain text, object name `name`): `okTitle` (the default button) and
// `cancelTitle` (Escape); `onConfirm` runs once it closed by `okTitle`, never once `parent` is gone. Open at
// once, deleted once closed.
QMessageBox *openConfirmSheet(QWidget *parent, const QString &name, const QString &text,
                              const QString &okTitle, const QString &cancelTitle,
                              std::function<void()> onConfirm);

// A question sheet with more than the plain one: what each field left empty leaves out.
struct ConfirmSheet {
    QString name;     // the box's object name
    QString text;     // the question, plain text
    QString details;  // the smaller text under it
    QString okTitle, cancelTitle;
    QString okName, cancelName;  // the buttons' object names
    QString title;               // the window title
    QMessageBox::Icon icon = QMessageBox::Question;
    Qt::WindowModality modality = Qt::WindowModal;
};
// Opens `sheet` over `parent`: `okTitle` is the default button, `cancelTitle` Escape's. `onClose` runs once
// it closed, with true when by `okTitle` (false: cancelled, Escape, closed), never once `parent` is gone (a
// null parent: an application-wide box).
QMessageBox *openConfirmSheet(QWidget *parent, const ConfirmSheet &sheet,
                              std::function<void(bool confirmed)> onClose);

// A delegate held without owning it; with a guard, the delegate is gone once the guard is.
template <typename T>
class DelegateRef {
  public:
    void set(T *delegate, QObject *guard) {
        m_delegate = delegate;
        m_guard = guard;
        m_hasGuard = guard != nullptr;
    }
    T *get() const { return m_hasGuard && !m_guard ? nullptr : m_delegate; }

  private:
    T *m_delegate = nullptr;
    QPointer<QObject> m_guard;
    bool m_hasGuard = false;
};

}  // namespace appkit
