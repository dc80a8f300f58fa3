// Sends the application's log files to the maker's service: asks first (what is sent and its size),
// packs them off the main thread into a private archive in the cache folder, posts it, and removes the
// archive after every attempt. Off until a host is configured (QV_LOG_UPLOAD_HOST or the settings key
// "QVLogUploadHost"); one upload at a time, the menu item off meanwhile. What cannot be done (no host, the
// logs not packed, not taken) is said on a sheet of the window that asked, which stays until closed.
#pragma once

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>

class QVLogUploader final : public QObject {
    Q_OBJECT
  public:
    struct Settings {
        QUrl host;  // empty: not configured
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        int timeoutMs = 5000;
        int64_t capBytes = 64LL * 1024 * 1024;
        QString logFolder;      // empty: the framework's log folder
        QString archiveFolder;  // empty: the cache folder
    };
    static void setSettingsForTests(const Settings *settings);  // null: from the environment and settings
    static Settings currentSettings();

    explicit QVLogUploader(QObject *parent = nullptr);
    // The menu action; `window` hosts the question.
    void uploadApplicationLogButtonAction(QWidget *window);
    bool isRunning() const { return m_running; }
    // The question while it is up.
    QMessageBox *confirmBox() const { return m_confirm; }
    // The last sheet that said what could not be done, while it is up.
    QMessageBox *reportBox() const { return m_report; }

    // Told when the menu item should be on or off, and of each end (true: sent).
    std::function<void(bool enabled)> menuItemEnabled;
    std::function<void(bool sent)> finished;

  private:
    void start(const Settings &s);
    void createZipFinish(bool ok, const QString &path, const QByteArray &body, const QString &error,
                         const Settings &s);
    void end(bool sent, const QString &path, const QString &text);
    void setRunning(bool running);
    QNetworkAccessManager m_network;
    void report(const QString &name, const QString &words);
    QPointer<QMessageBox> m_confirm;
    QPointer<QMessageBox> m_report;
    QPointer<QWidget> m_window;  // the window that asked
    bool m_running = false;
};
