// End to end in the session's network namespace: listings, queries, tags, the search and the photo map
// through the broker, the bridge and the real runtime against an emulated device, with closes landing
// mid-stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSet>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/qv_log.h"
#include "broker/QVNotifications.h"
#include "discovery.h"
#include "files_state.h"
#include "handlers_gps.h"
#include "model/QVFileAttributeInfo.h"
#include "model/QVNasFileListInfo.h"
#include "model/QVNasSDKManager.h"
#include "platform/Geo.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "runtime/ppc_service.h"
#include "session_fixture.h"

namespace fs = std::filesystem;
using namespace fwtest;
using namespace fwe2e;

namespace {

// What the main thread saw of a streamed request: batch names and the completions, in order.
struct Stream {
    // Arrival order is kept as text, so a test can check both what came last and what came just
    // before it.
    QStringList events;
    QList<QVNasFileInfoPtr> files;
    // Completions are counted rather than flagged, so a request that answers twice shows up as 2.
    int batches = 0, completions = 0;
    int64_t code = 0;
    // The returned callback holds a bare pointer to this object, as the one from done() does. The
    // Stream must therefore outlive its request, which is why the blocks below wait for the
    // completion before they end.
    QVNasResultBatchBlock receive() {
        return [this](const QVNasRequestInfoPtr &, const QList<QVNasFileInfoPtr> &list, int32_t status) {
            EXPECT_TRUE(plat::isMainThread());
            ++batches;
            // The status goes into the event text, so the search can be checked for the status of
            // its final batch as well as for the order.
            events << QStringLiteral("batch %1").arg(status);
            files << list;
        };
    }
    QVNasCompletionBlock done() {
        return [this](const QVNasResponseInfoPtr &r) {
            events << QStringLiteral("done");
            // A later completion would overwrite the code, so the value is only meaningful
            // together with a completions count of 1.
            code = r->responseCode;
            ++completions;
        };
    }
};

QVNasPathInfoPtr at(const char *p) {
    return QVNasPathInfo::sharePath(QString::fromUtf8(p), 1);
}

// Sorting makes the comparisons independent of delivery order. Duplicates are kept, so a file
// delivered twice still fails the comparison.
QStringList namesOf(const QList<QVNasFileInfoPtr> &files) {
    QStringList out;
    for (const auto &f : files) out << f->name;
    out.sort();
    return out;
}

TEST(SessionEndToEnd, ListingsQueriesSearchAndPhotoMap) {
    if (const auto why = whyNoNamespace()) GTEST_SKIP() << *why;
    // The process id keeps the folders of parallel runs apart. A folder left by an earlier run
    // with the same id is removed first, since extra files would change the listings.
    const std::string root = testing::TempDir() + "fw_files_" + std::to_string(getpid());
    fs::remove_all(root);
    for (const char *d : {"/pics", "/music", "/video", "/docs"}) fs::create_directories(root + d);
    // Ages set the order of the recent records: the document, the photos (one aggregation), the song, the
    // video.
    int hoursAgo = 0;
    for (const char *f : {"/docs/a.txt", "/pics/trip-a.jpg", "/pics/trip-b.jpg", "/pics/trip-c.jpg",
                          "/pics/trip-d.jpg", "/pics/trip-e.jpg", "/music/s.mp3", "/video/v.mp4"}) {
        std::ofstream(root + f) << f;
        // The time is set after the temporary stream above has closed, because writing would move
        // it back to now. The counter rises per file: a.txt is 1 hour old, trip-a to trip-e are 2
        // to 6, s.mp3 is 7 and v.mp4 is 8.
        fs::last_write_time(root + f, fs::file_time_type::clock::now() - std::chrono::hours(++hoursAgo));
    }
    qv::set_log_enabled(qEnvironmentVariableIsSet("QV_TEST_LOG"));
    // The capture starts before the service does, so the token check at the end covers the login
    // and everything after it.
    plat::LogCapture log;
    ppc_set_broker_address("127.0.0.1:1");  // refused: the service runs without messaging
    plat::SecretStore::setShared(std::make_shared<plat::FileSecretStore>());

    EmulatedDevice d2 = emulate(root, "127.0.0.2", "BIND-0002");
    auto gps = qvemu::install_gps_handler(*d2.dev);
    // Photos at Beijing and Shanghai (WGS-84, as the device keeps them); one without a usable name.
    gps->set_photos({{"/pics/trip-a.jpg", 39.908823, 116.397470, 1, 10},
                     {"/pics/trip-b.jpg", 39.91, 116.40, 1, 10},
                     {"/pics/trip-c.jpg", 31.230416, 121.473701, 1, 10}});
    // trip-d and trip-e get no position, and trip-c lies far south of the rectangle asked for
    // later, so the photo map has exactly two photos to find.
    gps->set_paging(1, 0);
    ASSERT_TRUE(d2.dev->start()) << d2.dev->last_error();
    emu::DiscoveryLan lan("127.0.0.1");
    // The announced address is the one the emulated device was created with, so the device that
    // discovery finds is the one the login below reaches.
    lan.add({.ip = "127.0.0.2", .name = "Study", .device_id = "DEV-2", .p2p_uuid = "P2P-2"});
    ASSERT_TRUE(lan.start());
    // Atomic, so the count holds whichever thread posts the notification.
    std::atomic<int> added{0};
    auto observer = plat::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kNotif_QVAutoPushDeviceAddNotification), nullptr,
        [&](const plat::Notification &) { ++added; });
    bridge().setDeviceSdk(nullptr);  // the real SDK
    TestFramework fw;
    auto &monitor = plat::NetworkMonitor::shared();
    // The monitor is shared by the whole process, so its status is kept here and put back at the
    // end.
    const auto monitorBefore = monitor.status();
    // The status is forced before the service starts, so the run does not depend on the network
    // state of the host.
    monitor.setStatusForTests(plat::NetworkMonitor::Status::Local);
    {
        auto a = std::make_shared<Answer>();
        fw.qvSdkStartService(a->completion());
        ASSERT_TRUE(a->wait(15000));
        ASSERT_EQ(a->get()->responseCode, 0);
    }
    // The answer to the start is not taken as proof that the device was found, so the test waits
    // for the notification too. It accepts more than one, since only the first matters here.
    ASSERT_TRUE(spinUntil([&] { return added.load() >= 1; }, 15000));
    auto &b = broker();
    // The address before any login: none.
    EXPECT_EQ(b.qvNasGetFileUriByToken(at("/pics/trip-a.jpg")), QStringLiteral(""));
    const auto login = ask([&](auto d) { return b.qvNasLoginDeviceWithAuthCode(kAuth, "127.0.0.2", d); });
    ASSERT_EQ(login->responseCode, 0);
    // The token is kept for two opposite checks: the signed address must contain it and the
    // captured log must not.
    const qlonglong token = login->responseData.toLongLong();

    // Tags: set on one path, added to another; an empty path list is sent as an empty list.
    EXPECT_EQ(
        ask([&](auto d) {
            // The tags must be set before the attribute and search checks, which depend on them.
            // "trip-2019" contains both search keys used later, while "beach" contains neither.
            return b.qvNasSetFileTagsWithFilePathInfo(at("/pics/trip-a.jpg"), {"trip-2019", "beach"}, d);
        })->responseCode,
        0);
    EXPECT_EQ(ask([&](auto d) {
                  return b.qvNasAddFileTagsWithFilePathInfoList({at("/music/s.mp3")}, {"2019"}, d);
              })->responseCode,
              0);
    EXPECT_EQ(
        ask([&](auto d) { return b.qvNasAddFileTagsWithFilePathInfoList({}, {"none"}, d); })->responseCode,
        0);

    // Attributes with their media rows and tags.
    auto attr = [&](const char *p) {
        // A failed code is reported but does not stop the test here. QVariant gives a null pointer
        // when the answer holds another type, so callers assert the result before they read its
        // fields.
        const auto r = ask([&](auto d) { return b.qvNasGetFileAttrWithPathInfo(at(p), d); });
        EXPECT_EQ(r->responseCode, 0) << p;
        return r->responseData.value<QVFileAttributeInfoPtr>();
    };
    const auto image = attr("/pics/trip-a.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileTagList, QStringList({"trip-2019", "beach"}));
    // The file on disk holds only its own path as text, so the size and camera values have to come
    // from the device's answer and not from the image itself.
    EXPECT_EQ(image->width, 4000);
    EXPECT_EQ(image->camera_type, "Cam 1");
    // The latitude moves from 39.908823 to about 39.916566, a shift of some 0.0077 degrees. With a
    // tolerance of 1e-6, a position left in WGS-84 would fail.
    EXPECT_NEAR(image->GPS_latitude, 39.916565818641, 1e-6);  // BD-09 of the device's WGS-84 point
    EXPECT_NEAR(image->GPS_longtitude, 116.410086454426, 1e-6);
    const auto audio = attr("/music/s.mp3");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->song_name, "Song");
    EXPECT_EQ(audio->fileTagList, QStringList({"2019"}));
    const auto video = attr("/video/v.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->height, 1080);
    EXPECT_EQ(video->encode_type, "h264");
    const auto plain = attr("/docs/a.txt");
    ASSERT_TRUE(plain);
    // A document has no media rows, so the media fields keep their zero and empty values instead
    // of failing the request.
    EXPECT_EQ(plain->width, 0);
    EXPECT_TRUE(plain->song_name.isEmpty());
    const auto missing = ask([&](auto d) { return b.qvNasGetFileAttrWithPathInfo(at("/nope"), d); });
    EXPECT_NE(missing->responseCode, 0);
    // A failed answer still carries an attribute object, so code that unwraps the data before
    // looking at the code does not meet a null pointer.
    ASSERT_TRUE(missing->responseData.value<QVFileAttributeInfoPtr>());

    // Folder creation and rename reach the served folder.
    EXPECT_EQ(ask([&](auto d) { return b.qvNasCreateFolderWithPathInfo(at("/made"), d); })->responseCode, 0);
    EXPECT_TRUE(fs::is_directory(root + "/made"));
    EXPECT_EQ(ask([&](auto d) {
                  return b.qvNasRenameFileWithFromPathInfo(at("/made"), at("/renamed"), d);
              })->responseCode,
              0);
    EXPECT_TRUE(fs::is_directory(root + "/renamed"));

    // Type listings: images and audio; albums.
    const auto types = ask([&](auto d) {
        return b.qvNasGetFileMutilTypeListWithStartIndex(0, 50, QVariantList{1, 3}, int64_t{0}, d);
    });
    ASSERT_EQ(types->responseCode, 0);
    const auto typePage = types->responseData.value<QVNasFileListInfoPtr>();
    ASSERT_TRUE(typePage);
    // The document and the video must be absent. The names are compared sorted, which puts s.mp3
    // first.
    EXPECT_EQ(namesOf(typePage->fileList),
              QStringList({"s.mp3", "trip-a.jpg", "trip-b.jpg", "trip-c.jpg", "trip-d.jpg", "trip-e.jpg"}));
    const auto albums = ask([&](auto d) { return b.qvNasGetDirTypeListWithStartIndex(0, 10, 1, 0, d); });
    ASSERT_EQ(albums->responseCode, 0);
    const auto albumPage = albums->responseData.value<QVNasFileListInfoPtr>();
    ASSERT_TRUE(albumPage);
    ASSERT_FALSE(albumPage->fileList.isEmpty());
    // /pics is the only folder with images in it, so the first album must be a folder entry that
    // also brings paths of sample images.
    EXPECT_TRUE(albumPage->fileList[0]->isFolder);
    EXPECT_FALSE(albumPage->fileList[0]->topImagePaths.isEmpty());

    // The type listing of audio under /music goes (the bridge's 101, which no broker request sends); the
    // song stays on the device.
    {
        const auto songs = [&] {
            const auto r =
                ask([&](auto d) { return b.qvNasGetFileTypeListWithPathInfo(at("/music"), 0, 50, 3, 0, d); });
            EXPECT_EQ(r->responseCode, 0);
            const auto p = r->responseData.value<QVNasFileListInfoPtr>();
            // -1 stands for an answer without a page, so it cannot be mistaken for the count of 0
            // that is expected after the removal.
            return p ? p->totalCount : -1;
        };
        EXPECT_EQ(songs(), 1);
        const auto removeTypeList = [&](const char *path) {
            return ask([&](auto d) {
                // The generic entry takes the command number, its parameters and the bridge call
                // to run, and answers through the same kind of completion as the named methods.
                // The number comes back as clientCommand, which is checked below.
                return b.submitRequest(
                    101, {{"deletePathInfo", QVariant::fromValue(at(path))}}, d, {},
                    [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &t) {
                        static_cast<QVNasSDKManagerFile &>(lib).qvFDeleteFileTypeListByPathWithTask(t);
                    });
            });
        };
        const auto removed = removeTypeList("/music");
        EXPECT_EQ(removed->clientCommand, 101);
        EXPECT_EQ(removed->responseCode, 0);
        EXPECT_EQ(songs(), 0);
        EXPECT_TRUE(fs::exists(root + "/music/s.mp3"));
        // A path that does not exist answers with the same code as an unknown aggregation id
        // further down.
        EXPECT_EQ(removeTypeList("/nowhere")->responseCode, 110008);
    }

    // Search: batches on main, in order, before the completion; tags per key; no type key for -1.
    auto files = qvemu::files_state(*d2.dev);
    {
        Stream s;
        // Two keys go out in one request, and the files of both are collected in the same Stream.
        b.qvNasSearchForMultiWithSearchTitle({"trip", "2019"}, -1, 0, s.receive(), s.done());
        ASSERT_TRUE(spinUntil([&] { return s.completions == 1; }, 15000));
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.events.last(), "done");
        EXPECT_EQ(s.events.count(QStringLiteral("done")), 1);
        // With "done" last and present once, everything before it is a batch. The final batch
        // carries status 2.
        EXPECT_EQ(s.events[s.events.size() - 2], "batch 2");
        // s.mp3 is tagged "2019" yet is not expected: the files listed here all have "trip" in
        // their names.
        EXPECT_EQ(namesOf(s.files),
                  QStringList({"trip-a.jpg", "trip-b.jpg", "trip-c.jpg", "trip-d.jpg", "trip-e.jpg"}));
        for (const auto &f : s.files) {
            // Each key adds the tags it matches, so "trip-2019" appears twice, once for "trip" and
            // once for "2019". The other photos match by name alone and bring no tags.
            if (f->name == "trip-a.jpg")
                EXPECT_EQ(f->fileTagList, QStringList({"trip-2019", "trip-2019"}));
            else
                EXPECT_TRUE(f->fileTagList.isEmpty()) << f->name.toStdString();
        }
        Stream typed;
        b.qvNasSearchForMultiWithSearchTitle({"trip"}, 1, 0, typed.receive(), typed.done());
        ASSERT_TRUE(spinUntil([&] { return typed.completions == 1; }, 15000));
        // The emulator's record of requests is guarded by this mutex. It is taken only after the
        // typed search has completed, so the wait above runs without it.
        std::lock_guard<std::mutex> lk(files->mu);
        // Exactly two searches have run so far: index 0 is the one without a type and index 1 the
        // typed one. A search added above this point would shift both.
        ASSERT_EQ(files->search_requests.size(), 2u);
        EXPECT_EQ(files->search_requests[0].find("search_specify_type"), std::string::npos)
            << files->search_requests[0];
        EXPECT_NE(files->search_requests[1].find("\"search_specify_type\":1"), std::string::npos)
            << files->search_requests[1];
    }
    // A close lands mid-stream: later batches reach nothing, the search answers the cancel once.
    {
        {
            // The inner scope releases the lock before the search starts. The slower pace stays
            // set afterwards, so a search added further down would inherit it.
            std::lock_guard<std::mutex> lk(files->mu);
            files->search_pace_ms = 3000;  // the close has seconds to land before the next batch
        }
        Stream s;
        const auto search = b.qvNasSearchForMultiWithSearchTitle({"trip"}, -1, 0, s.receive(), s.done());
        ASSERT_TRUE(spinUntil([&] { return s.batches >= 1; }, 15000));
        // The count is taken just before the close and compared after it, so a batch delivered
        // after the cancel makes the two differ.
        const int before = s.batches;
        const auto close = ask([&](auto d) { return b.qvNasCloseSearchForMultiRequest(search, d); });
        EXPECT_EQ(close->responseCode, 0);
        ASSERT_TRUE(spinUntil([&] { return s.completions == 1; }, 15000));
        EXPECT_EQ(s.code, 120008);
        // The condition never holds, so this lasts the full time and its result is not used. It
        // gives a late batch or a second completion a chance to show before the counts are
        // compared.
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(s.batches, before);
        EXPECT_EQ(s.completions, 1);
    }

    // Photo map: a BD-09 rectangle around Beijing reaches the device in WGS-84; positions come back in BD-09.
    {
        auto rect = std::make_shared<QVNasCoordinate2DInfo>();
        // The left upper corner has the larger latitude and the smaller longitude. The rectangle
        // spans 39.6 to 40.2 and 116.0 to 116.8, so trip-a at about 39.917, 116.410 is inside and
        // trip-c near latitude 31 is not.
        rect->leftUpLatitude = 40.2;
        rect->leftUpLongitude = 116.0;
        rect->rightDownLatitude = 39.6;
        rect->rightDownLongitude = 116.8;
        Stream s;
        b.qvNasGetGPSFileListWithCoordinate(rect, s.receive(), s.done());
        ASSERT_TRUE(spinUntil([&] { return s.completions == 1; }, 15000));
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(namesOf(s.files), QStringList({"trip-a.jpg", "trip-b.jpg"}));
        for (const auto &f : s.files) {
            if (f->name != "trip-a.jpg") continue;
            EXPECT_NEAR(f->GPS_latitude, 39.916565818641, 1e-6);
            EXPECT_NEAR(f->GPS_longtitude, 116.410086454426, 1e-6);
        }
        const auto asks = gps->asks();
        ASSERT_FALSE(asks.empty());
        // The expected corner comes from the framework's own conversion. The fixed numbers for
        // trip-a above check the opposite direction without relying on that code.
        const auto lu = plat::geo::bd09ToWgs84({40.2, 116.0});
        EXPECT_NEAR(asks[0].latitude1, lu.lat, 1e-6);
        EXPECT_NEAR(asks[0].longitude1, lu.lon, 1e-6);

        gps->set_paging(1, 400);
        Stream closed;
        const auto listing = b.qvNasGetGPSFileListWithCoordinate(rect, closed.receive(), closed.done());
        // Waiting for the first batch makes sure the close meets a listing that has already begun
        // to deliver.
        ASSERT_TRUE(spinUntil([&] { return closed.batches >= 1; }, 15000));
        EXPECT_EQ(
            ask([&](auto d) { return b.qvNasCloseGetGPSFileListWithRequest(listing, d); })->responseCode, 0);
        ASSERT_TRUE(spinUntil([&] { return closed.completions == 1; }, 15000));
        EXPECT_EQ(closed.code, 120008);
    }

    // The signed address carries the token in its query; the log does not.
    const QString uri = b.qvNasGetFileUriByToken(at("/pics/trip-a.jpg"));
    // Only the start of the address is compared, up to the signature, whose value is not fixed
    // here.
    EXPECT_TRUE(uri.startsWith(QStringLiteral("/1/pics/trip-a.jpg?KID=%1&ssig=").arg(token)))
        << uri.toStdString();

    // Recent records: single files and the photos' aggregation with up to 3 of its 5 files; the
    // aggregation's own records list all five; hiding another user's record is refused.
    const auto recent = ask([&](auto d) { return b.qvNasGetRecentFileRecordsWithStartIndex(0, 10, 3, d); });
    ASSERT_EQ(recent->responseCode, 0);
    const auto records = recent->responseData.value<QVNasRecordListInfoPtr>();
    ASSERT_TRUE(records);
    // Eight files give four records, because the five photos fold into one: 1 document, 1
    // aggregation, 1 song and 1 video.
    EXPECT_EQ(records->totalCount, 4);
    ASSERT_EQ(records->recordList.size(), 4);
    const auto &single = records->recordList[0];
    EXPECT_FALSE(single->isAffrefation);
    EXPECT_EQ(single->aggregationId, 0);
    EXPECT_EQ(single->count, 1);
    EXPECT_EQ(single->totalCount, 1);
    ASSERT_EQ(single->fileList.size(), 1);
    EXPECT_EQ(single->fileList[0]->name, "a.txt");
    EXPECT_FALSE(single->ymdTime.isEmpty());
    const auto &photos = records->recordList[1];
    EXPECT_TRUE(photos->isAffrefation);
    // A single record has the id 0, so a positive id marks an aggregation. This id is what the
    // request for its own records needs below.
    EXPECT_GT(photos->aggregationId, 0);
    // count is the number of files sent along, limited to 3 by the request, while totalCount
    // covers all 5. The three sent are the newest photos, aged 2 to 4 hours.
    EXPECT_EQ(photos->count, 3);
    EXPECT_EQ(photos->totalCount, 5);
    EXPECT_EQ(photos->pictureCount, 5);
    EXPECT_EQ(photos->videoCount, 0);
    EXPECT_EQ(namesOf(photos->fileList), QStringList({"trip-a.jpg", "trip-b.jpg", "trip-c.jpg"}));
    EXPECT_EQ(records->recordList[2]->fileList[0]->name, "s.mp3");
    EXPECT_EQ(records->recordList[3]->fileList[0]->name, "v.mp4");
    {
        const auto all = ask([&](auto d) {
            return b.qvNasGetRecentFileAggregationListWithStartIndex(0, 50, photos->aggregationId, d);
        });
        ASSERT_EQ(all->responseCode, 0);
        const auto entries = all->responseData.value<QList<QVNasDeviceAggregationInfoPtr>>();
        // Within this block the name hides the emulator state called files above.
        QList<QVNasFileInfoPtr> files;
        for (const auto &e : entries) {
            EXPECT_FALSE(e->isAffrefation);
            ASSERT_EQ(e->fileList.size(), 1);
            files << e->fileList;
        }
        EXPECT_EQ(namesOf(files),
                  QStringList({"trip-a.jpg", "trip-b.jpg", "trip-c.jpg", "trip-d.jpg", "trip-e.jpg"}));
        const auto none =
            ask([&](auto d) { return b.qvNasGetRecentFileAggregationListWithStartIndex(0, 50, 999, d); });
        // An unknown aggregation id is an error with an empty list, not a success without entries.
        EXPECT_EQ(none->responseCode, 110008);
        EXPECT_TRUE(none->responseData.value<QList<QVNasDeviceAggregationInfoPtr>>().isEmpty());
    }
    {
        std::lock_guard<std::mutex> lk(d2.admin->mu);
        // Record 2 now belongs to someone else as far as the device is concerned, so the same
        // request is refused for id 2 and accepted for id 1.
        d2.admin->foreign_log_ids = {2};
    }
    EXPECT_EQ(ask([&](auto d) { return b.qvNasSetRecentRecordHideWithLogId(2, 1, 1, d); })->responseCode,
              110289);
    EXPECT_EQ(ask([&](auto d) { return b.qvNasSetRecentRecordHideWithLogId(1, 1, 1, d); })->responseCode, 0);
    {
        std::lock_guard<std::mutex> lk(d2.admin->mu);
        // The whole list is compared, so this also shows that the refused request left nothing
        // behind.
        EXPECT_EQ(d2.admin->hidden_records, std::vector<std::string>{"1/1/1"});
    }

    EXPECT_EQ(ask([&](auto d) { return b.qvNasLogoutDeviceWithCompletion(d); })->responseCode, 0);
    {
        auto a = std::make_shared<Answer>();
        fw.qvSdkStopService(a->completion());
        ASSERT_TRUE(a->wait(15000));
        EXPECT_EQ(a->get()->responseCode, 0);
    }
    // The log is read after the logout and the stop, so their lines are checked as well.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QString::number(token))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("ssig="))) << line.toStdString();
    }
    // The observer's callback refers to the local counter, so it is released before the test
    // returns.
    observer.reset();
    monitor.setStatusForTests(monitorBefore);
    lan.stop();
    finish({d2.dev.get()}, root);
}

}  // namespace
