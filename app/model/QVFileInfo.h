// The application's file entry: a device (or local) entry with its file type, image, cache names and the
// texts of the list columns. The date and size texts and the thumbnail path are made from the entry's
// fields at each read (the list formats the rows it paints) and kept only when set; the cache name is
// kept from its first read.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/QVNasFileInfo.h"
#include "tools/QVFileType.h"

class QVFileInfo : public QVNasFileInfo {
  public:
    static constexpr const char kClassName[] = "QVFileInfo";

    int64_t type = 0;  // a QVFileType
    QString uuid;
    bool isSearchResult = false;
    bool isSelected = false;

  private:
    bool m_listedDates = false;  // beside the flags above: in their padding

  public:
    QVFileInfo() = default;
    QVFileInfo(const QVFileInfo &other);
    QVFileInfo &operator=(const QVFileInfo &other);

    static std::shared_ptr<QVFileInfo> shareFileInfo(const QVNasFileInfoPtr &info);
    // A file entry of a local file: name, creation date, type and image, the two date texts, size.
    static std::shared_ptr<QVFileInfo> returnFileInfoBySourcePath(const QString &path);

    QString default_imageName();
    QString thumbnail_path();
    QString cacheName();
    QString create_time();
    QString modify_time();
    QString sizeStr();
    void setDefault_imageName(const QString &v) { m_default_imageName = v; }
    void setThumbnail_path(const QString &v) { texts().thumbnail_path = v; }
    void setCacheName(const QString &v) { texts().cacheName = v; }
    // The cache name set, or none when it is still to be computed (nothing is computed or kept here).
    std::optional<QString> cacheNameIfSet() const { return m_texts ? m_texts->cacheName : std::nullopt; }
    // The cache name cacheName() computes for an entry of these fields. Any thread.
    static QString cacheNameFor(const QString &path, uint64_t size, int64_t userId);
    // The date texts as the listing gives them: create_time a day, modify_time a day and a time, for
    // files and folders alike (without this, both follow the kind: a folder's a day, a file's with time).
    void formatDatesAsListed() { m_listedDates = true; }
    void setCreate_time(const QString &v) { texts().create_time = v; }
    void setModify_time(const QString &v) { texts().modify_time = v; }
    void setSizeStr(const QString &v) { texts().sizeStr = v; }

    // Keys of the entry, then "type", "uuid" (absent when empty), the six texts (absent until set or, the
    // cache name, read; a listed entry's two date texts always) and "fileTagList".
    void encodeWithCoder(plat::KeyedArchiver &c) const;
    static std::shared_ptr<QVFileInfo> initWithCoder(const plat::KeyedUnarchiver &c);
    // A new entry with the same path and name and a copy of the uuid; every other field at its default.
    std::shared_ptr<QVNasFileInfo> clone() const override;

  private:
    // The texts set (and the cache name read), held apart, so that an entry without them costs one pointer.
    struct Texts {
        std::optional<QString> thumbnail_path;
        std::optional<QString> cacheName;
        std::optional<QString> create_time;
        std::optional<QString> modify_time;
        std::optional<QString> sizeStr;
        bool operator==(const Texts &) const = default;
        // The archived texts, each absent until set: both directions run it (plat::KeyedArchiver).
        template <class Self, class Coder>
        static void archiveFields(Self &t, Coder &c);
    };
    // The entry's own archived fields after its device entry's.
    template <class Self, class Coder>
    static void archiveFields(Self &f, Coder &c);
    Texts &texts() {
        if (!m_texts) m_texts = std::make_unique<Texts>();
        return *m_texts;
    }
    QString dateText(bool day) const;
    std::optional<QString> m_default_imageName;  // set by shareFileInfo for nearly every entry
    std::unique_ptr<Texts> m_texts;
};
using QVFileInfoPtr = std::shared_ptr<QVFileInfo>;
