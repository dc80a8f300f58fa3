// The download-folder settings window: the default download folder and whether to remember it. The same
// view serves as the download dialog (setHaveDownloadFiles), which hands the chosen folder back, or "" on
// Cancel.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "model/QVFileInfo.h"

using QVDownloadFilesHandle = std::function<void(const QString &path)>;

class QVSetViewController : public QWidget {
    Q_OBJECT
  public:
    explicit QVSetViewController(QWidget *parent = nullptr);
    void myInit() {}
    void viewDidLoad();

    void setPathPopUpButtonShowPath(const QString &path);
    void showOpenPanelAction();
    void askPermissionForPath(const QString &path);
    void defaultButtonAction();
    void setHaveDownloadFiles(const QList<QVFileInfoPtr> &files, QVDownloadFilesHandle handle);
    void cancelButtonAction();
    void downloadButtonAction();

    QString defaultPath() const { return m_defaultPath; }
    QString defaultDownloadPath() const { return m_defaultDownloadPath; }
    bool isRememberDownloadPath() const { return m_isRememberDownloadPath; }
    // The folder panel while it is up.
    QFileDialog *openPanel() const { return m_openPanel; }
    // The picture name the file line shows.
    QString filePictureName() const { return m_filePictureName; }

    QComboBox *pathPopUpButton = nullptr;
    QCheckBox *defaultButton = nullptr;
    QPushButton *selectButton = nullptr;
    QToolButton *showFilePathControl = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *downloadButton = nullptr;

  private:
    QString m_defaultPath;
    QString m_defaultDownloadPath;
    bool m_isRememberDownloadPath = false;
    QVDownloadFilesHandle m_downloadFilesHandle;
    QPointer<QFileDialog> m_openPanel;
    QString m_filePictureName;
};

class QVSetWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVSetWindowController(QWidget *parent = nullptr);
    QVSetViewController *contentViewController() const { return m_content; }

  private:
    QVSetViewController *m_content;
};
