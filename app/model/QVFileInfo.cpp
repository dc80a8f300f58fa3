/*
 * Builds file entries from a device entry or a local path and supplies the texts that go with
 * them. A text that was set wins over one computed from the fields, and set texts live in a
 * separate block allocated on first need. The readers for dates, size and thumbnail path compute
 * afresh, while the cache name and the image name are stored once computed. Archiving writes the
 * fields and the stored texts through templates shared by both directions, so a key is named in
 * one place for writing and reading.
 */
#include "model/QVFileInfo.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>

#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVSingletonDateManage.h"

// Written out because the unique_ptr member cannot be copied by default. The texts are cloned, so
// setting one on the copy leaves the source alone. A new member has to be added here and in
// operator=, or copies silently lose it.
QVFileInfo::QVFileInfo(const QVFileInfo &other)
    : QVNasFileInfo(other),
      type(other.type),
      uuid(other.uuid),
      isSearchResult(other.isSearchResult),
      isSelected(other.isSelected),
      m_listedDates(other.m_listedDates),
      m_default_imageName(other.m_default_imageName),
      m_texts(other.m_texts ? std::make_unique<Texts>(*other.m_texts) : nullptr) {}

QVFileInfo &QVFileInfo::operator=(const QVFileInfo &other) {
    if (this == &other) return *this;
    QVNasFileInfo::operator=(other);
    type = other.type;
    uuid = other.uuid;
    isSearchResult = other.isSearchResult;
    isSelected = other.isSelected;
    m_default_imageName = other.m_default_imageName;
    m_texts = other.m_texts ? std::make_unique<Texts>(*other.m_texts) : nullptr;
    m_listedDates = other.m_listedDates;
    return *this;
}

std::shared_ptr<QVFileInfo> QVFileInfo::returnFileInfoBySourcePath(const QString &path) {
    auto f = std::make_shared<QVFileInfo>();
    const QFileInfo fi(path);
    QDateTime created = fi.birthTime();
    // Some file systems report no birth time; the metadata change time stands in for it.
    if (!created.isValid()) created = fi.metadataChangeTime();
    f->name = QVFileManager::returnFileName(path);
    // Times before 1970 are negative and would wrap to huge values in the unsigned field, so they
    // become 0, as does an invalid time.
    f->date = created.isValid() ? static_cast<uint64_t>(std::max<qint64>(0, created.toSecsSinceEpoch())) : 0;
    const QVariantMap t = QVPrivateTools::JudgeReadFileType(f->name);
    f->type = t.value(QStringLiteral("FileType")).toLongLong();
    f->setDefault_imageName(t.value(QStringLiteral("imagePath")).toString());
    // Both dates are stored as set texts, so later changes to the date field do not alter them.
    f->setCreate_time(QVSingletonDateManage::getCreateDateFormatter().stringFromDate(created));
    f->setModify_time(QVSingletonDateManage::getModifyDateFormatter().stringFromDate(fi.lastModified()));
    f->path = path;
    f->size = static_cast<uint64_t>(QVFileManager::fileSizeAtPath(path));
    return f;
}

std::shared_ptr<QVFileInfo> QVFileInfo::shareFileInfo(const QVNasFileInfoPtr &info) {
    auto f = std::make_shared<QVFileInfo>();
    // A null entry yields a default one, so callers always get an object.
    if (!info) return f;
    f->size = info->size;
    f->date = info->date;
    f->isFolder = info->isFolder;
    f->name = info->name;
    f->attrState = info->attrState;
    f->userId = info->userId;
    f->fileTagList = info->fileTagList;
    f->path = info->path;
    f->GPS_latitude = info->GPS_latitude;
    f->GPS_longtitude = info->GPS_longtitude;
    // Only folders take over count and topImagePaths; a file keeps the defaults even when the
    // device entry has them filled.
    if (info->isFolder) {
        if (f->name.isEmpty()) f->name = QStringLiteral("Tessera");
        f->type = QVFileTypeFolder;
        f->m_default_imageName = QStringLiteral("file_folder");
        f->count = info->count;
        f->topImagePaths = info->topImagePaths;
    } else {
        const QVFileTypeInfo t = QVPrivateTools::fileTypeForName(f->name);
        f->type = t.fileType;
        f->m_default_imageName = t.imagePath;
    }
    return f;
}

QString QVFileInfo::default_imageName() {
    // Kept after the first call, so a later change of name or isFolder does not change the image.
    if (!m_default_imageName)
        m_default_imageName =
            isFolder ? QStringLiteral("file_folder") : QVPrivateTools::fileTypeForName(name).imagePath;
    return *m_default_imageName;
}

QString QVFileInfo::cacheName() {
    auto &v = texts().cacheName;
    // Later changes to path, size or userId do not reach a name already kept.
    if (!v) v = cacheNameFor(path, size, userId);
    return *v;
}

QString QVFileInfo::cacheNameFor(const QString &path, uint64_t size, int64_t userId) {
    // Size and user are part of the key, so the same path with a new size or another user is
    // hashed from a different string.
    return QVFileManager::urlFormatAndMD5WithPath(QVFileManager::qvAnitFormatResultPath(path) + '+' +
                                                  QString::number(size) + '+' + QString::number(userId));
}

QString QVFileInfo::thumbnail_path() {
    // Without a set path, the call below reads cacheName(), which stores the cache name on the
    // entry though the path itself is not kept.
    if (m_texts && m_texts->thumbnail_path) return *m_texts->thumbnail_path;
    // Only looked up (the downloads create the folder): no folder checks for every row painted.
    return QVFileManager::cachesPathThumbnailLookup() + '/' + cacheName();
}

QString QVFileInfo::dateText(bool day) const {
    const auto &f = day ? QVSingletonDateManage::getCreateDateFormatter()
                        : QVSingletonDateManage::getModifyDateFormatter();
    return f.stringFromDate(QVSingletonDateManage::getSystemTimeZoneDate(static_cast<double>(date)));
}

QString QVFileInfo::create_time() {
    if (m_texts && m_texts->create_time) return *m_texts->create_time;
    // A day for listed entries and for folders; only an unlisted file shows the time here.
    return dateText(m_listedDates || isFolder);
}

QString QVFileInfo::modify_time() {
    if (m_texts && m_texts->modify_time) return *m_texts->modify_time;
    // The reverse case: only an unlisted folder shows just the day, so a listed folder gets day
    // and time.
    return dateText(!m_listedDates && isFolder);
}

QString QVFileInfo::sizeStr() {
    if (m_texts && m_texts->sizeStr) return *m_texts->sizeStr;
    return QVPrivateTools::formattedFileSize(size);
}

// Self is const when encoding and mutable when decoding. The selection, search and listed-dates
// flags are not archived here.
template <class Self, class Coder>
void QVFileInfo::archiveFields(Self &f, Coder &c) {
    QVNasFileInfo::archiveFields(f, c);
    c.field("type", f.type);
    c.field("uuid", f.uuid, plat::OmitEmpty);
    c.field("default_imageName", f.m_default_imageName);
}

template <class Self, class Coder>
void QVFileInfo::Texts::archiveFields(Self &t, Coder &c) {
    c.field("thumbnail_path", t.thumbnail_path);
    c.field("cacheName", t.cacheName);
    c.field("create_time", t.create_time);
    c.field("modify_time", t.modify_time);
    c.field("sizeStr", t.sizeStr);
}

void QVFileInfo::encodeWithCoder(plat::KeyedArchiver &c) const {
    archiveFields(*this, c);
    const Texts none;
    const Texts &t = m_texts ? *m_texts : none;
    Texts::archiveFields(t, c);
    // The flag is not archived, so the texts are written out instead; after reading they count as
    // set texts and no longer follow the date field.
    if (m_listedDates) {  // as the listing stored them
        if (!t.create_time) c.encode(QStringLiteral("create_time"), dateText(true));
        if (!t.modify_time) c.encode(QStringLiteral("modify_time"), dateText(false));
    }
}

std::shared_ptr<QVFileInfo> QVFileInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto f = std::make_shared<QVFileInfo>();
    archiveFields(*f, c);
    // Decoded into a local first, because calling texts() on the entry would allocate the block
    // even when the archive holds none.
    Texts t;
    Texts::archiveFields(t, c);
    if (!(t == Texts{})) f->texts() = std::move(t);  // an entry without texts keeps none
    return f;
}

std::shared_ptr<QVNasFileInfo> QVFileInfo::clone() const {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = name;
    f->uuid = uuid;
    return f;
}
