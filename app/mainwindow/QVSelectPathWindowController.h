// The target-folder picker, a simple stand-in until the file actions bring the real one: it shows the
// starting folder, lets the user edit the path and answers the chosen folder (OK) or nothing (Cancel, or
// the window closed) once, when it goes away.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "model/QVFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "views/BaseViewController.h"

using QVSelectPathBlock = std::function<void(const QVNasPathInfoPtr &)>;

class QVSelectPathViewController : public BaseViewController {
    Q_OBJECT
  public:
    explicit QVSelectPathViewController(QWidget *parent = nullptr);
    void viewDidLoad() override;
    // Operation type 0 upload; the entries to place; the folder shown first.
    void setupWithOperationType(int64_t type, const QList<QVFileInfoPtr> &withOperationDetailFiles,
                                const QVNasPathInfoPtr &withDefaultPath, QVSelectPathBlock witComplate);
    void finish(bool chosen);

    QLabel *titleLabel = nullptr;
    QLineEdit *pathField = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    int64_t operationType() const { return m_type; }
    QList<QVFileInfoPtr> operationFiles() const { return m_files; }

  private:
    int64_t m_type = 0;
    QList<QVFileInfoPtr> m_files;
    QVNasPathInfoPtr m_defaultPath;
    QVSelectPathBlock m_complete;
};

class QVSelectPathWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVSelectPathWindowController(QWidget *parent = nullptr);
    QVSelectPathViewController *contentViewController() const { return m_content; }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    QVSelectPathViewController *m_content;
};
