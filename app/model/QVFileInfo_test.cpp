/*
 * Checks how entries are built, copied, archived and read, mostly from one fixture with a fixed
 * date, so expected values can be compared exactly. The recurring question is which texts are
 * stored and which are computed at each read; the archive serves as the probe, since a key for an
 * unset text is absent from it. Date checks use patterns, lengths or the production formatters
 * rather than literal texts, so they do not depend on the machine's time zone.
 */
#include "model/QVFileInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/KeyedArchiver.h"
#include "tools/QVFileManager.h"
#include "tools/QVSingletonDateManage.h"

namespace {

// Count and topImagePaths are filled for files too, so the tests can show that shareFileInfo drops
// them there.
QVNasFileInfoPtr entry(const char *name, bool folder, uint64_t size = 0, int64_t userId = 7) {
    auto e = std::make_shared<QVNasFileInfo>();
    e->name = QString::fromUtf8(name);
    e->path = "/d/" + e->name;
    e->isFolder = folder;
    e->size = size;
    e->userId = userId;
    e->date = 1709208000;  // 2024-02-29 12:00:00 UTC
    e->count = 3;
    e->topImagePaths = {"/d/x.jpg"};
    return e;
}

TEST(FileEntry, ShareFileInfoTable) {
    // The rows cover a folder without a name, which gets the fallback, an upper-case extension, a
    // name with no extension, which gets the unknown type, and a one-letter extension.
    struct Case {
        const char *name;
        bool folder;
        const char *wantName;
        int64_t type;
        const char *image;
        uint32_t count;
    } cases[] = {
        {"", true, "Tessera", 6, "file_folder", 3}, {"Movies", true, "Movies", 6, "file_folder", 3},
        {"A.MP4", false, "A.MP4", 1, "video", 0},   {"README", false, "README", 7, "unknownfile", 0},
        {"x.c", false, "x.c", 4, "file_code", 0},
    };
    for (const Case &c : cases) {
        const QVFileInfoPtr f = QVFileInfo::shareFileInfo(entry(c.name, c.folder));
        EXPECT_EQ(f->name, c.wantName);
        EXPECT_EQ(f->type, c.type) << c.name;
        EXPECT_EQ(f->default_imageName(), c.image) << c.name;
        EXPECT_EQ(f->count, c.count) << c.name;
        // Folders must carry the image paths over and files must not, so emptiness is the opposite
        // of the folder flag.
        EXPECT_EQ(f->topImagePaths.isEmpty(), !c.folder) << c.name;
        EXPECT_FALSE(f->isSelected);
        EXPECT_TRUE(f->fileTagList.isEmpty());
    }
}

// These entries are not marked as listed, so both dates follow the kind: day only for the folder,
// day and time for the file.
TEST(FileEntry, LazyTextsFollowTheKind) {
    const QRegularExpression day(QRegularExpression::anchoredPattern("\\d{4}-\\d\\d-\\d\\d"));
    const QRegularExpression full(
        QRegularExpression::anchoredPattern("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    auto folder = QVFileInfo::shareFileInfo(entry("f", true));
    auto file = QVFileInfo::shareFileInfo(entry("a.txt", false, 1536));
    EXPECT_TRUE(day.match(folder->create_time()).hasMatch());
    EXPECT_TRUE(day.match(folder->modify_time()).hasMatch());
    EXPECT_TRUE(full.match(file->create_time()).hasMatch());
    EXPECT_TRUE(full.match(file->modify_time()).hasMatch());
    // 1536 / 1024 = 1.5, written with two decimals.
    EXPECT_EQ(file->sizeStr(), "1.50KB");
    file->setSizeStr("set");
    // With the size changed after the text was set, a recomputed text would differ; "set" must
    // survive.
    file->size = 1;
    EXPECT_EQ(file->sizeStr(), "set");
    // The lookup used by thumbnail_path() and the getter named here have to give the same folder,
    // or thumbnails would be sought in the wrong place.
    EXPECT_EQ(file->thumbnail_path(), QVFileManager::getCachesPathThumbnail() + "/" + file->cacheName());
    auto other = QVFileInfo::shareFileInfo(entry("a.txt", false, 1536, 8));
    // The two entries differ only in user id, 8 against 7, which is enough to separate their cache
    // names.
    EXPECT_NE(other->cacheName(), QVFileInfo::shareFileInfo(entry("a.txt", false, 1536, 7))->cacheName());
}

TEST(FileEntry, ArchiveKeysAgainstGoldenJson) {
    auto f = QVFileInfo::shareFileInfo(entry("a.txt", false, 10));
    // The only text set before archiving, so it is the only one of them expected among the keys;
    // uuid is empty and is left out as well.
    f->setSizeStr("10bytes");
    const QByteArray data = plat::KeyedArchiver::archivedDataWithRootObject(*f);
    const QJsonObject got = QJsonDocument::fromJson(data).object();
    // Comparing parsed objects ignores key order and spacing, but an extra, missing or renamed key
    // fails. Such a change would also affect archives already written.
    const QJsonObject want = QJsonDocument::fromJson(R"({"$class":"QVFileInfo","$v":1,"attrState":false,
        "count":0,"date":1709208000,"default_imageName":"TXT","fileTagList":[],"isFolder":false,"name":"a.txt",
        "path":"/d/a.txt","size":10,"sizeStr":"10bytes","type":4,"userId":7})")
                                 .object();
    EXPECT_EQ(got, want) << data.constData();

    auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>(data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, 4);
    EXPECT_EQ(back->sizeStr(), "10bytes");
    EXPECT_EQ(back->thumbnail_path(), f->thumbnail_path());  // computed again after reading
    // An archive naming another class, even the base class, is refused with null, and so is the
    // broken JSON below.
    EXPECT_EQ(plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>("{\"$class\":\"QVNasFileInfo\"}"),
              nullptr);
    EXPECT_EQ(plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>("{trunc"), nullptr);
}

// The source has a type and a size of 99, so the zeros expected at the end show that clone() left
// them behind, unlike the copy constructor.
TEST(FileEntry, CopyKeepsOnlyPathNameUuid) {
    auto f = QVFileInfo::shareFileInfo(entry("a.mp4", false, 99));
    f->uuid = "u1";
    // clone() returns a base pointer; the cast shows that the object is really the derived entry.
    auto c = std::dynamic_pointer_cast<QVFileInfo>(f->clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, f->path);
    EXPECT_EQ(c->name, f->name);
    EXPECT_EQ(c->uuid, "u1");
    EXPECT_EQ(c->type, 0);
    EXPECT_EQ(c->size, 0u);
}

}  // namespace

namespace {

TEST(FileEntry, CopiesCarryTheirTextsApart) {
    auto a = std::make_shared<QVFileInfo>();
    a->name = "a.mp4";
    a->size = 1536;
    // Reading stores nothing, so the source still has no text block when it is copied on the next
    // line.
    EXPECT_EQ(a->sizeStr(), "1.50KB");
    QVFileInfo b(*a);
    b.setSizeStr("changed");
    // Setting a text on the copy must not reach the source, which still computes its own from 1536
    // bytes.
    EXPECT_EQ(a->sizeStr(), "1.50KB");
    EXPECT_EQ(b.sizeStr(), "changed");
    QVFileInfo c;
    // Assignment goes into an entry that has no text block yet, so operator= has to create one and
    // copy the set text.
    c = b;
    EXPECT_EQ(c.sizeStr(), "changed");
    EXPECT_EQ(c.name, "a.mp4");
}

}  // namespace

TEST(LocalFiles, EntryOfALocalFile) {
    QTemporaryDir tmp;
    QFile f(tmp.path() + "/clip.mp4");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(10, 'x'));
    // Closing flushes the 10 bytes to disk; the entry's size is read from the file afterwards.
    f.close();
    const QVFileInfoPtr e = QVFileInfo::returnFileInfoBySourcePath(tmp.path() + "/clip.mp4");
    EXPECT_EQ(e->name, "clip.mp4");
    EXPECT_EQ(e->type, 1);  // video
    EXPECT_EQ(e->size, 10u);
    EXPECT_EQ(e->path, tmp.path() + "/clip.mp4");
    // 10 characters are a date such as 2024-02-29, and 19 add a space and the time. The lengths
    // differ because both texts were set when the entry was built; computed ones for an unlisted
    // file would both have 19.
    EXPECT_EQ(e->create_time().size(), 10);
    EXPECT_EQ(e->modify_time().size(), 19);
    EXPECT_GT(e->date, 0u);
}

namespace {

// The date and size texts are made at each read, the same as when they were kept: a listed entry's
// create_time is a day and its modify_time a day and a time, for files and folders alike; another
// entry's follow its kind. Reading keeps nothing (the archive shows what is kept); a listed entry's
// archive carries its two date texts, as when they were stored.
TEST(FileEntry, TextsMadeWhenReadMatchTheFormattersAndAreNotKept) {
    // The same seconds as the fixture's date, passed through the same conversion as the entry's
    // own texts, so the comparison holds in any time zone.
    const QDateTime at = QVSingletonDateManage::getSystemTimeZoneDate(1709208000);
    const QString day = QVSingletonDateManage::getCreateDateFormatter().stringFromDate(at);
    const QString full = QVSingletonDateManage::getModifyDateFormatter().stringFromDate(at);
    struct Case {
        bool folder, listed;
        QString create, modify;
    } cases[] = {
        {false, false, full, full},
        {true, false, day, day},
        {false, true, day, full},
        {true, true, day, full},
    };
    // All four combinations are needed: the listed flag changes create_time for files and
    // modify_time for folders, so either kind alone would miss half of the rule.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "folder " << c.folder << " listed " << c.listed);
        auto f = QVFileInfo::shareFileInfo(entry("a.txt", c.folder, 1536));
        if (c.listed) f->formatDatesAsListed();
        EXPECT_EQ(f->create_time(), c.create);
        EXPECT_EQ(f->modify_time(), c.modify);
        EXPECT_EQ(f->sizeStr(), "1.50KB");
        (void)f->thumbnail_path();
        // Archived after every text has been read, so a reader that stored its result would show
        // up as an extra key.
        const QJsonObject archived =
            QJsonDocument::fromJson(plat::KeyedArchiver::archivedDataWithRootObject(*f)).object();
        EXPECT_FALSE(archived.contains("sizeStr"));
        EXPECT_FALSE(archived.contains("thumbnail_path"));
        EXPECT_TRUE(archived.contains("cacheName"));  // the one text kept from its first read
        // A missing key reads as an empty string, which is what unlisted entries expect.
        EXPECT_EQ(archived.value("create_time").toString(), c.listed ? c.create : QString());
        EXPECT_EQ(archived.value("modify_time").toString(), c.listed ? c.modify : QString());
        auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>(
            plat::KeyedArchiver::archivedDataWithRootObject(*f));
        ASSERT_NE(back, nullptr);
        // A listed folder is the telling case: the flag is lost in the archive, so without the
        // stored text it would read back as a day only.
        EXPECT_EQ(back->modify_time(), c.modify);
        // A copy keeps the way its dates read; a text set stays as set.
        QVFileInfo copy(*f);
        // Here too the listed folder matters: a copy that lost the flag would give the day without
        // the time.
        EXPECT_EQ(copy.modify_time(), c.modify);
        copy.setModify_time("set");
        // A new date would change a computed text, so the unchanged result shows that the set one
        // wins.
        copy.date = 1;
        EXPECT_EQ(copy.modify_time(), "set");
    }
}

}  // namespace
