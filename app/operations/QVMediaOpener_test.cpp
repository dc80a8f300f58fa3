#include "operations/QVMediaOpener.h"

#include <gtest/gtest.h>

#include "QVNotifications.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/app_test_util.h"
#include "tools/QVFileType.h"

namespace {

QVFileInfoPtr entry(const QString &name, int64_t type, int64_t bucket) {
    auto e = std::make_shared<QVFileInfo>();
    e->name = name;
    e->path = QStringLiteral("/Photos/") + name;
    e->userId = bucket;
    e->type = type;
    e->isFolder = type == QVFileTypeFolder;
    return e;
}

struct Opened {
    FakeFramework fake;
    QList<QVFileInfoPtr> entries{
        entry("dir", QVFileTypeFolder, 7),    entry("a.jpg", QVFileTypePicture, 7),
        entry("b.mp4", QVFileTypeVideo, 7),   entry("c.mp3", QVFileTypeMusic, 7),
        entry("d.zip", QVFileTypeArchive, 7), entry("e.jpg", QVFileTypePicture, 9),
    };
    QStringList notices;
    QStringList downloads;
    std::unique_ptr<QVMediaOpener> opener;

    explicit Opened(bool hidden) {
        fake.setStarted(true);
        fake.setSessionToken(77);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVMediaOpener::Source s;
        s.entries = [this] { return entries; };
        s.hiddenSpace = hidden;
        s.notice = [this](const QString &key) { notices << key; };
        s.download = [this](const QList<QVFileInfoPtr> &list) {
            for (const auto &e : list) downloads << e->name;
        };
        opener = std::make_unique<QVMediaOpener>(std::move(s));
    }
    ~Opened() {
        opener.reset();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }
};

}  // namespace

// The same opener for the file browser and the hidden space: one viewer kind at a time, a second later,
// every entry addressed in its own bucket, a closed player let go and nothing left open after the logout;
// what differs is the hidden space's picture rule (no shared cache, its own port, downloads through the
// queue).
TEST(MediaOpener, OpensTheSameWayInBothSpacesWithTheHiddenSpacesOwnRules) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden space" : "file browser");
        plat::FakeScheduler clock;
        FakeViewers viewers;
        Opened o(hidden);
        // Nothing for an archive or a folder: no viewer, nothing closed.
        EXPECT_FALSE(o.opener->openEntry(o.entries[4]));
        EXPECT_FALSE(o.opener->openEntry(o.entries[0]));
        // A picture a second later, at its place among the pictures of the list.
        ASSERT_TRUE(o.opener->openEntry(o.entries[5]));
        clock.advance(QVMediaOpener::kOpenDelayMs - 1);
        EXPECT_TRUE(viewers.events.isEmpty());
        clock.advance(1);
        EXPECT_TRUE(viewers.events.contains("photo show 1")) << viewers.events.join(", ").toStdString();
        ASSERT_EQ(viewers.photoDelegate, static_cast<ZRNewPhotoVCDelegate *>(o.opener.get()));
        EXPECT_EQ(viewers.photoDelegate->numberOfPhotosInNewShowVC(nullptr), 2);
        const ZRFileModelPtr m = viewers.photoDelegate->newShowVCFileModelForIndex(nullptr, 1);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->path, o.opener->modelFor(o.entries[5], ZRFileModelPhoto)->path);
        EXPECT_NE(m->path, o.opener->modelFor(entry("e.jpg", QVFileTypePicture, 7), ZRFileModelPhoto)->path)
            << "the address names the entry's own bucket";
        EXPECT_EQ(m->storageName.isEmpty(), hidden);
        EXPECT_EQ(m->portValue, hidden ? QVMediaOpener::kHiddenPhotoPort : 0);
        // The viewer's delete question is the space's own (the hidden space has no recycle bin).
        EXPECT_EQ(viewers.photoDelegate->newShowVCShowsHiddenSpace(nullptr), hidden);
        viewers.photoDelegate->newShowVCDownLoadBtnDidClickedWithIndex(nullptr, 1, m);
        EXPECT_EQ(o.downloads, hidden ? QStringList{"e.jpg"} : QStringList{});
        EXPECT_EQ(viewers.events.contains("copy e.jpg"), !hidden);
        // Music closes the picture; its list is every song.
        ASSERT_TRUE(o.opener->openEntry(o.entries[3]));
        EXPECT_EQ(o.opener->photoShowVCWindow(), nullptr);
        clock.advance(QVMediaOpener::kOpenDelayMs);
        EXPECT_TRUE(viewers.events.contains("music init 0 c.mp3"));
        ASSERT_NE(o.opener->musicWindowController(), nullptr);
        // A closed player is let go, and nothing stays open after the logout.
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_ZRMusicPlayerDidCloseNotification));
        apptest::drain();
        EXPECT_EQ(o.opener->musicWindowController(), nullptr);
        ASSERT_TRUE(o.opener->openEntry(o.entries[2]));
        clock.advance(QVMediaOpener::kOpenDelayMs);
        ASSERT_NE(o.opener->movieWindowController(), nullptr);
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_ZRMPMoviePlaybackErrorNotification));
        apptest::drain();
        EXPECT_EQ(o.notices, QStringList{"QV_Video_Remind_Failed"});
        plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
        apptest::drain();
        EXPECT_EQ(o.opener->movieWindowController(), nullptr);
    }
}
