/*
 * Filters the key presses that arrive at a form and turns plain Return or Enter into a click on
 * its default button and plain Escape into the cancel callback. The filter is a named direct child
 * of the form, which is how install finds an earlier one and changes its callback instead of
 * adding a second filter.
 */
#include "appkit/FormKeys.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace appkit {

FormKeys::FormKeys(QWidget *form) : QObject(form), m_form(form) {
    setObjectName(QStringLiteral("appkit.formKeys"));
}

FormKeys *FormKeys::install(QWidget *form, std::function<void()> cancel) {
    FormKeys *keys = of(form);
    if (keys == nullptr) {
        keys = new FormKeys(form);
        form->installEventFilter(keys);
    }
    keys->m_cancel = std::move(cancel);
    return keys;
}

FormKeys *FormKeys::of(const QWidget *form) {
    return form == nullptr
               ? nullptr
               : form->findChild<FormKeys *>(QStringLiteral("appkit.formKeys"), Qt::FindDirectChildrenOnly);
}

QAbstractButton *FormKeys::defaultButton() const {
    // A set button wins even while hidden or disabled, and eventFilter then leaves Return alone.
    // Once it is destroyed the pointer is null and the search takes over.
    if (m_default) return m_default;
    for (QPushButton *b : m_form->findChildren<QPushButton *>())
        if (b->isDefault() && b->isVisibleTo(m_form)) return b;
    return nullptr;
}

bool FormKeys::eventFilter(QObject *watched, QEvent *event) {
    // A key reaches the form itself only when the focused control did not take it.
    if (watched != m_form || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto *k = static_cast<QKeyEvent *>(event);
    // Keypad Enter carries this modifier, so it is dropped before the no-modifier test.
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        QAbstractButton *b = defaultButton();
        if (b == nullptr || !b->isEnabled() || !b->isVisibleTo(m_form)) return false;
        b->click();
        return true;
    }
    if (k->key() == Qt::Key_Escape && m_cancel) {
        m_cancel();
        return true;
    }
    return false;
}

bool escapeLeavesFullScreenThenCloses(QWidget *window, const QKeyEvent *e) {
    if (e->key() != Qt::Key_Escape || e->modifiers() != Qt::NoModifier) return false;
    if (window->isFullScreen())
        window->showNormal();
    else
        window->close();
    return true;
}

}  // namespace appkit
