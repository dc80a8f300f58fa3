// Which local assets (by local identifier) were already backed up, one table per account in one shared
// file, so that a backup can skip them. Each operation opens its own connection and closes it. Values
// are bound, so a name or identifier holding an apostrophe is stored like any other; the table of an
// account is named after the digest of its code (the code is a credential).
// Nothing in the program opens it yet: the program has no backup of local assets (photos of this computer)
// to the device, the only road that would read or write it. It is kept as a tested, self-contained store.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QVBackupAssetDatabaseManage final {
  public:
    // `databasePath` empty: QVFileManager::getAssetBackupDatabasePath().
    explicit QVBackupAssetDatabaseManage(const QString &authCode, const QString &databasePath = {});

    void createBackupDataBase(const QString &authCode);
    QString databasePath() const { return m_databasePath; }

    // True when the identifier was new and is now recorded.
    bool insertAssetBackupToDatabase(const QString &localIdentifier, const QString &assetName,
                                     const QString &authCode);
    bool queryAssetBackupRecordIsExist(const QString &localIdentifier, const QString &authCode);
    // The "uuid" of each {"localIdentifier", "uuid"} not yet recorded, in order; nullopt when the
    // database cannot be opened.
    std::optional<QStringList> queryAssetBackupRecordListIsExist(const QList<QVariantMap> &assets,
                                                                 const QString &authCode);

    static QString tableName(const QString &authCode);

  private:
    QString m_databasePath;
};
