// One of the firmware update's views in the device choice: a title, a text, an optional progress bar and
// up to two buttons (the main action on the right).
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "views/QVButton.h"

class QVDeviceUpdatePanel : public QWidget {
    Q_OBJECT
  public:
    // `name` prefixes the children's object names ("choice.<name>.message" …).
    QVDeviceUpdatePanel(const QString &name, const QString &title, const QString &primary,
                        const QString &secondary, bool withProgress, QWidget *parent = nullptr);

    QLabel *titleLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QProgressBar *progressIndicator = nullptr;  // only on the progress view
    QVBlueButton *primaryButton = nullptr;      // none when `primary` is empty
    QVButton *secondaryButton = nullptr;        // none when `secondary` is empty
};
