// The application's settings in their own suite: the signed-in account (its tokens and authorisation
// code in the secret store, never in the file), the auto-login switch, the download folder and the tag
// lists. Without a desktop keyring the secret store is a file only this user can read: the sign-in goes
// there only when the user chose so, and then only its refresh token (all a later sign-in needs).
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "model/QVUserInfo.h"

class QVAccessData final {
  public:
    QVAccessData() = delete;
    static constexpr const char kSuiteName[] = "com.qvnas.desktop.settings";

    static std::unique_ptr<QSettings> getQvUserDefaults();

    static void saveServiceUserInfo(const QVUserInfoPtr &info);  // null removes the account
    static QVUserInfoPtr getServiceUserInfo();                   // null when absent or damaged
    static void saveIsAutoLoginService(bool on);
    static bool getIsAutoLoginService();
    // Whether secrets go to the desktop keyring (else to a file only this user can read).
    static bool keyringAvailable();
    // Without a keyring: whether the user chose to keep the sign-in in such a file; nullopt until asked.
    static std::optional<bool> getKeepSignInInFile();
    static void saveKeepSignInInFile(bool keep);
    // The file that keeps the sign-in without a keyring (whether or not it exists yet).
    static QString signInFile();
    static void saveIsRememberDownloadPath(bool on);
    static bool getIsRememberDownloadPath();
    static void saveDefaultDownloadPath(const QString &path);
    static QString getDefaultDownloadPath();  // the user's download folder when none is stored
    static void saveFixedFileTagList(const std::optional<QStringList> &list);
    static QStringList getFixedFileTagList();
    static void saveDynamicFileTagList(const std::optional<QStringList> &list);
    static QStringList getDynamicFileTagList();  // the eight default tags, stored at the first read
};
