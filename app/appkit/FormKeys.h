// Return and Escape in a form that is not a QDialog (a secondary window, or a panel inside the main window),
// as a sheet takes them: Return that no control took presses the form's default button when it is shown
// and enabled; Escape runs the form's cancel. A control that uses Return itself (a list opening its row, a
// field that signs in) keeps it.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <functional>

class QKeyEvent;
class QWidget;

namespace appkit {

class FormKeys : public QObject {
    Q_OBJECT
  public:
    // Watches `form` and everything in it; owned by the form. `cancel` may be empty (Escape then does
    // nothing here).
    static FormKeys *install(QWidget *form, std::function<void()> cancel = {});
    // The form's keys, if installed.
    static FormKeys *of(const QWidget *form);

    // The button Return presses. Without one: the shown, enabled push button in the form marked default.
    void setDefaultButton(QAbstractButton *button) { m_default = button; }
    QAbstractButton *defaultButton() const;
    void setCancel(std::function<void()> cancel) { m_cancel = std::move(cancel); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    explicit FormKeys(QWidget *form);
    QWidget *m_form;
    QPointer<QAbstractButton> m_default;
    std::function<void()> m_cancel;
};

// Escape in a viewer or player window: leaves full screen first, then closes the window. True when it took
// the key.
bool escapeLeavesFullScreenThenCloses(QWidget *window, const QKeyEvent *e);

}  // namespace appkit
