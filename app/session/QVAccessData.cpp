/*
 * Splits the signed-in account in two on saving, an archive without its secrets for the settings
 * suite and a small JSON object for the secret store, and joins them again on reading. The archive
 * decides whether there is an account at all; the secret only fills in its tokens. Nothing is
 * cached between calls, so the suite and the shared store are the only state the functions have in
 * common. The choice about keeping the sign-in in a file must be stored before the account is
 * saved, since that save reads it.
 */
#include "session/QVAccessData.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "tools/QVPrivateTools.h"

namespace {
// These keys name values already on users' disks: a changed one makes the stored value read as
// absent.
const QString kUserKey = QStringLiteral("QVNasServiceUserInfo");
const QString kAutoLogin = QStringLiteral("QVNasIsAutoLoginService");
const QString kRemember = QStringLiteral("QVIsRememberDownloadPathKey");
const QString kDownload = QStringLiteral("QVDefaultDownloadPathKey");
const QString kFixed = QStringLiteral("QVFixedTagList");
const QString kDynamic = QStringLiteral("QVDynamicTagList");
const QString kKeepInFile = QStringLiteral("QVKeepSignInInFile");
// The secret-store item of the account's tokens and authorisation code.
const QString kSecretKey = QStringLiteral("QVNasServiceUserInfo");

// Archives under the name of QVUserInfo, so that getServiceUserInfo can read the result back as a
// plain QVUserInfo. It borrows the account by reference and must not outlive it.
struct NoSecrets {
    static constexpr const char kClassName[] = "QVUserInfo";
    const QVUserInfo &u;
    void encodeWithCoder(plat::KeyedArchiver &a) const { u.encode(a, false); }
};

// Writes the value out before returning; without the sync QSettings would do so at some later
// time.
void writeSynced(const QString &key, const QVariant &value) {
    auto s = QVAccessData::getQvUserDefaults();
    s->setValue(key, value);
    s->sync();
}
}  // namespace

std::unique_ptr<QSettings> QVAccessData::getQvUserDefaults() {
    return plat::Defaults::suite(QString::fromLatin1(kSuiteName));
}

void QVAccessData::saveServiceUserInfo(const QVUserInfoPtr &info) {
    auto s = getQvUserDefaults();
    if (!info) {
        // Both halves go together, or the tokens of a removed account would stay in the secret
        // store.
        s->remove(kUserKey);
        plat::SecretStore::shared().remove(kSecretKey);
        return;
    }
    // The archive without the secrets goes to the file.
    s->setValue(kUserKey,
                QString::fromUtf8(plat::KeyedArchiver::archivedDataWithRootObject(NoSecrets{*info})));
    plat::SecretStore &secrets = plat::SecretStore::shared();
    QJsonObject obj;
    obj.insert(QStringLiteral("refreshToken"), info->refreshToken());
    if (!secrets.keepsInKeyring()) {
        // A file: only with the user's consent, and only what the next sign-in needs (the access token
        // is had again with the refresh token, the device's code from the cloud at each connect).
        if (getKeepSignInInFile() != true) {
            // An unanswered question (nullopt) compares unequal to true and ends here just as a
            // "no" does. The removal also clears a token that an earlier save left.
            secrets.remove(kSecretKey);
            return;
        }
        // The object holds the refresh token alone at this point; the other two are added only
        // past this branch.
        secrets.save(kSecretKey, QJsonDocument(obj).toJson(QJsonDocument::Compact));
        return;
    }
    obj.insert(QStringLiteral("accessToken"), info->accessToken());
    obj.insert(QStringLiteral("authorizationCode"), info->authorizationCode());
    secrets.save(kSecretKey, QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

QVUserInfoPtr QVAccessData::getServiceUserInfo() {
    auto s = getQvUserDefaults();
    if (!s->contains(kUserKey)) return nullptr;
    auto info =
        plat::KeyedUnarchiver::unarchiveObjectWithData<QVUserInfo>(s->value(kUserKey).toString().toUtf8());
    if (!info) return nullptr;  // damaged or foreign: as if none were stored
    // A lost or unreadable secret leaves the tokens empty, hence invalid.
    const std::optional<QByteArray> secret = plat::SecretStore::shared().load(kSecretKey);
    // A key missing from the JSON gives an empty string, so a secret that holds only the refresh
    // token yields an account with empty access token and code.
    if (secret) {
        const QJsonObject obj = QJsonDocument::fromJson(*secret).object();
        info->setRefreshToken(obj.value(QStringLiteral("refreshToken")).toString());
        info->setAccessToken(obj.value(QStringLiteral("accessToken")).toString());
        info->setAuthorizationCode(obj.value(QStringLiteral("authorizationCode")).toString());
    }
    return info;
}

void QVAccessData::saveIsAutoLoginService(bool on) {
    writeSynced(kAutoLogin, on);
}
bool QVAccessData::getIsAutoLoginService() {
    return getQvUserDefaults()->value(kAutoLogin, false).toBool();
}
bool QVAccessData::keyringAvailable() {
    return plat::SecretStore::shared().keepsInKeyring();
}
std::optional<bool> QVAccessData::getKeepSignInInFile() {
    auto s = getQvUserDefaults();
    if (!s->contains(kKeepInFile)) return std::nullopt;
    return s->value(kKeepInFile).toBool();
}
QString QVAccessData::signInFile() {
    return plat::SecretStore::shared().fileFor(kSecretKey);
}

// A "yes" stores only the choice: the token reaches the file with the next saveServiceUserInfo.
// With a keyring, a "no" leaves its item alone.
void QVAccessData::saveKeepSignInInFile(bool keep) {
    writeSynced(kKeepInFile, keep);
    // Not kept: what an earlier run left in the file goes now.
    if (!keep && !keyringAvailable()) plat::SecretStore::shared().remove(kSecretKey);
}
void QVAccessData::saveIsRememberDownloadPath(bool on) {
    writeSynced(kRemember, on);
}
bool QVAccessData::getIsRememberDownloadPath() {
    return getQvUserDefaults()->value(kRemember, false).toBool();
}
void QVAccessData::saveDefaultDownloadPath(const QString &path) {
    writeSynced(kDownload, path);
}

QString QVAccessData::getDefaultDownloadPath() {
    const QString stored = getQvUserDefaults()->value(kDownload).toString();
    return stored.isEmpty() ? plat::Paths::downloads() : stored;
}

// nullopt leaves the stored list as it was, while an empty list replaces it.
void QVAccessData::saveFixedFileTagList(const std::optional<QStringList> &list) {
    if (list) writeSynced(kFixed, *list);
}

QStringList QVAccessData::getFixedFileTagList() {
    return getQvUserDefaults()->value(kFixed).toStringList();
}

void QVAccessData::saveDynamicFileTagList(const std::optional<QStringList> &list) {
    if (list) writeSynced(kDynamic, *list);
}

QStringList QVAccessData::getDynamicFileTagList() {
    // The key's presence counts, not the list's length: a user who deleted every tag gets an empty
    // list, not the defaults again. The defaults are stored as localised text, so they keep the
    // language of the first read.
    auto s = getQvUserDefaults();
    if (s->contains(kDynamic)) return s->value(kDynamic).toStringList();
    QStringList tags;
    for (const char *key : {"QV_Tag_Landscape", "QV_Tag_Tourism", "QV_Tag_Selftimer", "QV_Tag_Food",
                            "QV_Tag_Family", "QV_Tag_Parenting", "QV_Tag_Photography", "QV_Tag_Art"})
        tags << QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
    writeSynced(kDynamic, tags);
    return tags;
}
