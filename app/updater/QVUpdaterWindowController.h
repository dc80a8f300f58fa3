// The new-version window: asks the update host once when it opens and shows one of its views: checking,
// no new version (with the running version), a new version (version, size, first note, download button)
// or, when the check failed, that it failed.
#pragma once

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QUrl>
#include <QWidget>

#include "updater/logic/QVUpdateCheck.h"

class QVUpdaterViewController : public QWidget {
    Q_OBJECT
  public:
    enum View { ViewChecking = 0, ViewNoNewVersion = 1, ViewNewVersion = 2, ViewCheckFailed = 3 };
    // Where and how to ask: the host, the TLS settings (tests add their CA), the time-out.
    struct Settings {
        QUrl host;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        int timeoutMs = 15000;
        bool ask = true;  // false: the window shows its views without asking (the gallery)
    };
    static void setSettingsForTests(const Settings *settings);  // null: the defaults

    explicit QVUpdaterViewController(QWidget *parent = nullptr);
    void myInit() {}
    void viewDidLoad();
    void startRequestNewVersion();
    void setNewVersionValue(const QVUpdateReply &reply);
    void changeShowView(int view);
    void startDownNewVersionApp();
    int shownView() const { return m_stack->currentIndex(); }

    QLabel *nowVersionLabel = nullptr;
    QLabel *haveNewVersionLabel = nullptr;
    QLabel *haveNewSizeLabel = nullptr;
    QLabel *haveNewDescriptionLabel = nullptr;
    QLabel *failedLabel = nullptr;
    QPushButton *downloadButton = nullptr;

  private:
    QStackedWidget *m_stack = nullptr;
    QNetworkAccessManager m_network;
    QVUpdateReply m_newVersionDict;
    QString m_urlPath;
    QUrl m_host;
};

class QVUpdaterWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVUpdaterWindowController(QWidget *parent = nullptr);
    QVUpdaterViewController *contentViewController() const { return m_content; }

  private:
    QVUpdaterViewController *m_content;
};
