// The hidden space's password alert on screen: the message, a password and its confirmation, an error
// line and two buttons; the first is enabled only while both entries are equal and 6 to 32 characters.
// install() makes every QVPasswordAlert this dialog. The entries are cleared when it answers.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "neighbours/QVPasswordAlert.h"

class QVPasswordAlertWindow final : public QDialog {
    Q_OBJECT
  public:
    QVPasswordAlertWindow(const QString &message, const QStringList &buttons, QWidget *parent = nullptr);
    static void install();

    QLabel *messageLabel = nullptr;
    QLineEdit *passwordField = nullptr;
    QLineEdit *confirmField = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *firstButton = nullptr;
    QPushButton *secondButton = nullptr;

  private:
    void check();
};
