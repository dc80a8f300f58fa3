// The application menu's small windows: the new-version window (a stand-in until its own window lands)
// and the download-folder settings window.
#pragma once

#include <QLabel>
#include <QWidget>

#include "settings/QVSetWindowController.h"

class QVUpdaterWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVUpdaterWindowController(QWidget *parent = nullptr);
};
