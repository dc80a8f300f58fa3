// The thumbnail fetcher against a loopback server whose requests are held until the test lets them go:
// the queue rules, the cache files and the request operation's answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include "photos/logic/QVHTTPRequest.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "photos/logic/QVRemoteImgListOperator.h"
#include "photos/logic/photo_test_server.h"
#include "testing/FakeHttpServer.h"
#include "testing/app_test_util.h"

using apptest::spinUntil;

namespace {

// One callback as a test saw it; the row tells two requests with the same name apart.
struct Call {
    QString name;
    int64_t row;
    float progress;
};

// Requests go in through ask(), whose callback appends to `calls` in order of arrival. The tests
// decide when the server answers and spin the event loop until the effect shows.
class ImageLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cache folders outlive a test, so both partitions are emptied first; the file checks
        // below would otherwise see pictures from an earlier test.
        for (int64_t p : {QVImageCacheNormal, QVImageCacheHiddenSpace})
            for (int t : {1, 2, 3}) QDir(QVNasImageDownLibrary::cacheFolder(t, p)).removeRecursively();
        server.hold = true;
    }
    // Address and cache name both come from `name`, so two calls with one name make duplicates by
    // either rule. A test that wants only the cache name to match overwrites it afterwards.
    QVNasImageDownInfoPtr info(const QString &name, int64_t type = 1, int64_t row = 0) {
        auto i = std::make_shared<QVNasImageDownInfo>();
        // The address already has a query, so the size is appended with "&": info("m", 2) is
        // requested as /1/m?KID=7&ssig=abc&THUMBNAIL=median.
        i->imagePath = server.base() + "/1/" + name + "?KID=7&ssig=abc";
        i->type = type;
        i->cacheName = name;
        i->imageShowRow = row;
        return i;
    }
    void ask(QVRemoteImgListOperator &list, const QVNasImageDownInfoPtr &i) {
        list.getRemoteImgByInfo(i, [this](const QVNasImageDownInfoPtr &got, float progress) {
            calls.push_back({got->cacheName, got->imageShowRow, progress});
        });
    }
    // Exact comparison works because the end values, 1 for success and 0 for failure, are exact
    // floats; the fractions of a medium thumbnail are not counted.
    int finals(float value) const {
        int n = 0;
        for (const Call &c : calls) n += c.progress == value;
        return n;
    }
    // Waits for exactly n held requests. The list counts a request as running before it has
    // reached the server, so tests wait here before they release by position.
    bool heldCount(int n) {
        return spinUntil([&] { return server.held.size() == n; });
    }
    PicServer server;
    std::vector<Call> calls;
};

// Thirteen requests against ten slots: p0 to p9 run and p10 to p12 wait. The counts are read
// without a turn of the event loop, so slots are taken inside the call itself.
TEST_F(ImageLibrary, TenSmallThumbnailsRunAtOnceAndTheRestWaitNewestFirst) {
    QVRemoteImgListOperator list;
    for (int i = 0; i < 13; ++i) ask(list, info(QStringLiteral("p%1").arg(i)));
    EXPECT_EQ(list.runningCount(), 10);
    EXPECT_EQ(list.waitingCount(), 3);
    ASSERT_TRUE(heldCount(10)) << server.held.size() << " held, peak " << server.peak;
    EXPECT_EQ(server.peak, 10);
    // Each freed slot takes the newest waiting request: p12, then p11, then p10.
    for (const char *next : {"/p12?", "/p11?", "/p10?"}) {
        // One release frees one slot. The wait must end before the next release, or two requests
        // could start together and last() would miss one of them.
        server.releaseAt(0);
        ASSERT_TRUE(spinUntil([&] {
            return !server.targets.isEmpty() && server.targets.last().contains(next);
        })) << next;
    }
    server.releaseAll();
    // Holding is still on, so a request that reaches the server after the first releaseAll() would
    // stay held; releasing on each turn lets it through too.
    ASSERT_TRUE(spinUntil([&] {
        server.releaseAll();
        return calls.size() == 13;
    }));
    EXPECT_EQ(finals(1.0f), 13);
    EXPECT_LE(server.peak, 10);
    EXPECT_TRUE(server.targets.first().endsWith("&THUMBNAIL=small"));
    const QDir thumbs(QVNasImageDownLibrary::cacheFolder(1));
    EXPECT_EQ(thumbs.entryList(QDir::Files | QDir::Hidden).size(), 13);  // no temporary file left
    EXPECT_FALSE(QImage(thumbs.filePath("p3")).isNull());
}

// Asking for a medium thumbnail lowers the limit to one at once, while the ten small ones already
// running go on.
TEST_F(ImageLibrary, AMediumRequestWaitsUntilTheRunningListEmpties) {
    QVRemoteImgListOperator list;
    for (int i = 0; i < 10; ++i) ask(list, info(QStringLiteral("s%1").arg(i)));
    ASSERT_TRUE(heldCount(10));
    ask(list, info("m", 2));
    EXPECT_EQ(list.m_iListSize(), 1);
    EXPECT_EQ(list.waitingCount(), 1);
    // Nine releases take the running count from 9 down to 1. Even at 1 the limit is reached, so
    // the medium request keeps waiting.
    for (int left = 9; left >= 1; --left) {
        server.releaseAt(0);
        ASSERT_TRUE(spinUntil([&] { return list.runningCount() == left; }));
        EXPECT_EQ(list.waitingCount(), 1) << left;
    }
    server.releaseAt(0);
    ASSERT_TRUE(heldCount(1));
    EXPECT_TRUE(server.held[0].target.endsWith("/m?KID=7&ssig=abc&THUMBNAIL=median"));
    server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return finals(1.0f) == 11; }));
    EXPECT_TRUE(QFile::exists(QVNasImageDownLibrary::cacheFolder(2) + "/m"));
}

// Type 4 does not wait for a slot: with ten running it becomes the eleventh, and the limit drops
// to one without stopping the others.
TEST_F(ImageLibrary, TypeFourStartsAtOnceAndSetsTheLimitToOne) {
    QVRemoteImgListOperator list;
    for (int i = 0; i < 10; ++i) ask(list, info(QStringLiteral("s%1").arg(i)));
    ask(list, info("full", 4));
    EXPECT_EQ(list.runningCount(), 11);
    EXPECT_EQ(list.m_iListSize(), 1);
    ASSERT_TRUE(heldCount(11));
    server.hold = false;
    server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 11; }));
    EXPECT_TRUE(QFile::exists(QVNasImageDownLibrary::cacheFolder(4) + "/full"));
}

// The rows number the attempts, so the answers show which one survived: row 1 for "a" and row 3
// for "w", the first of each. Fourteen asks give eleven calls; the three dropped ones get no
// callback.
TEST_F(ImageLibrary, DuplicatesAreDroppedByAddressAlwaysAndByCacheNameWithoutAFreeSlot) {
    QVRemoteImgListOperator list;
    ask(list, info("a", 1, 1));
    ask(list, info("a", 1, 2));  // running: dropped
    for (int i = 0; i < 9; ++i) ask(list, info(QStringLiteral("f%1").arg(i)));
    ask(list, info("w", 1, 3));
    ask(list, info("w", 1, 4));  // waiting: dropped
    auto sameName = info("other-address", 1, 5);
    sameName->cacheName = "w";
    ask(list, sameName);  // no free slot and "w" waits: dropped
    EXPECT_EQ(list.runningCount(), 10);
    EXPECT_EQ(list.waitingCount(), 1);
    // Holding is switched off before the release because "w" has not been sent yet; with holding
    // on, it would be held as soon as it arrived.
    server.hold = false;
    server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return list.runningCount() == 0 && list.waitingCount() == 0; }));
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 11; }));
    for (const Call &c : calls) {
        if (c.name == "a") {
            EXPECT_EQ(c.row, 1);
        }
        if (c.name == "w") {
            EXPECT_EQ(c.row, 3);
        }
    }
    // With a free slot the same cache name starts.
    calls.clear();
    auto again = info("third-address", 1, 6);
    again->cacheName = "w";
    ask(list, again);
    EXPECT_EQ(list.runningCount(), 1);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 1; }));
}

// Closing treats the two groups differently: a waiting request is told 0 during the call itself, a
// running one is ended without a callback.
TEST_F(ImageLibrary, CloseRemoveAllFailsTheWaitingNewestFirstAndSilencesTheRunning) {
    QVRemoteImgListOperator list;
    for (int i = 0; i < 10; ++i) ask(list, info(QStringLiteral("r%1").arg(i)));
    for (const char *w : {"A", "B", "C"}) ask(list, info(w));
    ASSERT_TRUE(heldCount(10));
    list.closeRemoveAllRequest();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "C");
    EXPECT_EQ(calls[1].name, "B");
    EXPECT_EQ(calls[2].name, "A");
    EXPECT_EQ(finals(0.0f), 3);
    EXPECT_EQ(list.runningCount(), 0);
    // The server now answers the ten ended requests. Draining before and after its connections
    // close gives a late callback time to show up; the count must stay at three.
    server.releaseAll();
    apptest::drain();
    EXPECT_TRUE(spinUntil([&] { return server.current == 0; }));
    apptest::drain();
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_TRUE(QDir(QVNasImageDownLibrary::cacheFolder(1)).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// p0 to p5 and f0 to f3 take the ten slots; f4, f5 and the parent's own f0 wait. Closing the
// parent fails its f0 and frees six slots, of which f4 and f5 take two: 4 + 2 = 6 running, none
// waiting.
TEST_F(ImageLibrary, AnOwnersCloseLeavesAnotherOwnersRequestsRunningAndGivesThemTheFreedSlots) {
    QVRemoteImgListOperator list;
    const int parent = 0, folder = 0;  // two lists: their addresses tell them apart
    auto of = [&](const QString &name, const void *owner) {
        auto i = info(name);
        i->owner = owner;
        return i;
    };
    for (int i = 0; i < 6; ++i) ask(list, of(QStringLiteral("p%1").arg(i), &parent));
    for (int i = 0; i < 6; ++i) ask(list, of(QStringLiteral("f%1").arg(i), &folder));
    // The same address for both lists: each list's request stands.
    ask(list, of("f0", &parent));
    EXPECT_EQ(list.runningCount(), 10);
    EXPECT_EQ(list.waitingCount(), 3);
    ASSERT_TRUE(heldCount(10));
    list.closeRemoveRequestsOf(&parent);
    // The parent's waiting one fails at once; its running ones end without a call; the folder's two waiting
    // ones take the freed slots.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "f0");
    EXPECT_EQ(calls[0].progress, 0.0f);
    EXPECT_EQ(list.runningCount(), 6);
    EXPECT_EQ(list.waitingCount(), 0);
    server.hold = false;
    server.releaseAll();
    ASSERT_TRUE(spinUntil([&] {
        server.releaseAll();
        return finals(1.0f) == 6;
    }));
    apptest::drain();
    EXPECT_EQ(calls.size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(QFile::exists(QVNasImageDownLibrary::cacheFolder(1) + QStringLiteral("/f%1").arg(i)))
            << i;
}

// One row of the table: what the server answers and what must come of it. `picture` matters only
// for a 200, because other statuses get an empty body.
struct AnswerCase {
    const char *name;
    std::vector<int> statuses;  // one per request made, then 200
    bool picture;
    float result;
    int requests;
};

class ImageLibraryAnswers : public ImageLibrary, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ImageLibraryAnswers, EndAsExpected) {
    const AnswerCase c = GetParam();
    server.hold = false;
    int n = 0;
    // Counts the requests while choosing the answers. For busy_once the first gets statuses[0],
    // 503, and the second is past the end and gets 200 with the picture, so n ends at 2.
    server.answer = [&](const QByteArray &) {
        const int status = n < static_cast<int>(c.statuses.size()) ? c.statuses[n] : 200;
        ++n;
        return picReply(status,
                        status == 200 ? (c.picture ? testPicture() : QByteArray("not a picture")) : "");
    };
    QVRemoteImgListOperator list;
    ask(list, info("x"));
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    apptest::drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].progress, c.result);
    EXPECT_EQ(n, c.requests);
    EXPECT_EQ(list.runningCount(), 0);
    const QStringList files =
        QDir(QVNasImageDownLibrary::cacheFolder(1)).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, c.result == 1.0f ? QStringList{"x"} : QStringList{});
}

// A 503 is tried once more, so two in a row fail after 2 requests; 404, 500 and a body that does
// not decode fail after 1.
INSTANTIATE_TEST_SUITE_P(Table, ImageLibraryAnswers,
                         ::testing::Values(AnswerCase{"ok", {}, true, 1.0f, 1},
                                           AnswerCase{"busy_once", {503}, true, 1.0f, 2},
                                           AnswerCase{"busy_twice", {503, 503}, true, 0.0f, 2},
                                           AnswerCase{"not_found", {404}, true, 0.0f, 1},
                                           AnswerCase{"undecodable", {}, false, 0.0f, 1},
                                           AnswerCase{"server_error_not_retried", {500}, true, 0.0f, 1}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ImageLibrary, AMediumThumbnailReportsFractionsThenOneASmallOneOnlyTheEnd) {
    server.hold = false;
    const QByteArray big = testPicture(800, 600, "BMP");
    server.answer = [&](const QByteArray &) { return picReply(200, big); };
    server.pauseAfter = big.size() / 2;  // half the body arrives, then the rest once a fraction was told
    QVRemoteImgListOperator list;
    ask(list, info("med", 2));
    // With the body stuck at half, the first call can only be a fraction or a failure, not the
    // final 1.
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    // Cleared before the resume so that later replies are sent whole, the small thumbnail's
    // included.
    server.pauseAfter = 0;
    server.resumeAll();
    ASSERT_TRUE(spinUntil([&] { return !calls.empty() && calls.back().progress == 1.0f; }));
    EXPECT_GT(calls.size(), 1u);
    // The last call is the final 1 and is left out. Writing i + 1 < size() also avoids the wrap of
    // size() - 1 for an empty list.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_GT(calls[i].progress, 0.0f);
        EXPECT_LT(calls[i].progress, 1.0f);
    }
    calls.clear();
    ask(list, info("small", 1));
    ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
    apptest::drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].progress, 1.0f);
}

TEST_F(ImageLibrary, ABadCachedThumbnailIsReplacedAndAnEmptyAddressFreesItsSlot) {
    server.hold = false;
    // SetUp() removed this folder and QFile creates no folders, so cacheFolder() has to make it
    // again for the open to succeed.
    const QString path = QVNasImageDownLibrary::cacheFolder(1) + "/bad";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    QVRemoteImgListOperator list;
    ask(list, info("bad"));
    auto empty = info("none");
    empty->imagePath.clear();
    ask(list, empty);
    // Only "bad" is counted: a request with an empty address must not keep a slot that no reply
    // would free.
    EXPECT_EQ(list.runningCount(), 1);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    EXPECT_FALSE(QImage(path).isNull());
    for (const Call &c : calls) EXPECT_EQ(c.progress, c.name == "bad" ? 1.0f : 0.0f);
}

TEST_F(ImageLibrary, HiddenSpacePicturesGoToTheirOwnPartitionAndArePurged) {
    server.hold = false;
    QVRemoteImgListOperator list;
    auto secret = info("secret");
    secret->partition = QVImageCacheHiddenSpace;
    ask(list, secret);
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 1; }));
    const QString file = QVNasImageDownLibrary::cacheFolder(1, QVImageCacheHiddenSpace) + "/secret";
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(QVNasImageDownLibrary::cacheFolder(1) + "/secret"));
    QVNasImageDownLibrary::purgeHiddenSpaceCache();
    EXPECT_FALSE(QFile::exists(file));
}

// ---- the request operation ----

struct Recorder : QVHTTPRequestRequestDelegate {
    std::vector<QVRequestError> failures;
    std::vector<float> progress;
    int successes = 0;
    QByteArray body;
    void downRequestDidFailWithError(QVHTTPRequest *, const QVRequestError &e) override {
        failures.push_back(e);
    }
    void downRequestDidSucceedWithResult(QVHTTPRequest *) override { ++successes; }
    void downRequestWithDataDidReceivedProgress(QVHTTPRequest *, const QByteArray &d, float p) override {
        body += d;
        progress.push_back(p);
    }
    // True after the first ending of either kind. A test that expects just one has to drain and
    // check the counts afterwards.
    bool done() const { return successes + static_cast<int>(failures.size()) > 0; }
};

// A "%" anywhere marks the address as already escaped, so it stays untouched, the space in the
// second case included. Without one, a space becomes %20 and other characters their UTF-8 bytes: 照
// becomes %E7%85%A7.
TEST(HttpRequestAddress, EscapesOnlyWhatAUrlCannotCarry) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"http://h/1/a b.jpg?KID=1&ssig=x", "http://h/1/a%20b.jpg?KID=1&ssig=x"},
        {"http://h/1/%E7%85%A7 b.jpg", "http://h/1/%E7%85%A7 b.jpg"},  // holds a "%": as it stands
        {"http://h:80/1/照片.jpg?a=b", "http://h:80/1/%E7%85%A7%E7%89%87.jpg?a=b"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QVHTTPRequest::concatenatedURLWithPath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
    EXPECT_EQ(QVHTTPRequest(QString()).path(), QString(""));
    EXPECT_EQ(QVRedactedAddress("http://h/1/a.jpg?KID=1&ssig=x"), "http://h/1/a.jpg");
}

struct StatusCase {
    int status;
    const char *description;
};

class HttpRequestStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpRequestStatus, AnErrorStatusIsOneFailureWithThatCode) {
    PicServer server;
    server.answer = [&](const QByteArray &) { return picReply(GetParam().status, "nope"); };
    // Declared before the request, which is given a plain pointer to it, so that it is destroyed
    // after it.
    Recorder rec;
    QVImageDownloadRequest request(server.base() + "/1/a.jpg");
    request.setDelegate(&rec);
    request.start();
    ASSERT_TRUE(spinUntil([&] { return rec.done(); }));
    apptest::drain();
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.successes, 0);
    EXPECT_EQ(rec.failures[0].code, GetParam().status);
    EXPECT_EQ(rec.failures[0].domain, kQVDownloadErrorDomain);
    EXPECT_EQ(rec.failures[0].description, QString::fromUtf8(GetParam().description));
    EXPECT_TRUE(request.isFinished());
    EXPECT_TRUE(request.isCancelled());
}

INSTANTIATE_TEST_SUITE_P(Table, HttpRequestStatus,
                         ::testing::Values(StatusCase{404, ""}, StatusCase{403, "Forbidden Request"},
                                           StatusCase{500, "Unexpected condition, Internal Server Error"},
                                           StatusCase{503, ""}, StatusCase{401, ""}));

TEST(HttpRequest, ABodyWithoutLengthReportsNegativeProgressAndCancelAfterSuccessStillFails) {
    PicServer server;
    const QByteArray pic = testPicture();
    server.answer = [&](const QByteArray &) { return picReply(200, pic, true); };
    Recorder rec;
    QVImageDownloadRequest request(server.base() + "/1/a.jpg");
    request.setDelegate(&rec);
    request.start();
    ASSERT_TRUE(spinUntil([&] { return rec.done(); }));
    EXPECT_EQ(rec.successes, 1);
    EXPECT_EQ(rec.body, pic);
    ASSERT_FALSE(rec.progress.empty());
    // Without a length no fraction can be worked out, so each piece comes with a value below zero.
    for (float p : rec.progress) EXPECT_LT(p, 0.0f);
    // Cancelling after a success is not silent: it adds one failure with code -1 before it
    // returns, so a delegate must be ready for that call.
    request.cancel();
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.failures[0].code, -1);
}

TEST(HttpRequest, ACredentialGoesOnlyToItsOwnHostAndOnlyOnce) {
    PicServer server;
    server.answer = [&](const QByteArray &) {
        return picReply(401, "", false, "WWW-Authenticate: Basic realm=\"dev\"\r\n");
    };
    const struct {
        const char *host;
        int requests;
    } cases[] = {{"", 1}, {"10.9.9.9", 1}, {"127.0.0.1", 2}};
    for (const auto &c : cases) {
        server.heads.clear();
        if (*c.host)
            QVHTTPRequest::setCredential(QVHTTPCredential{c.host, "user", "pass"});
        else
            QVHTTPRequest::setCredential(std::nullopt);
        Recorder rec;
        QNetworkAccessManager nam;  // no credential remembered from the previous case
        QVImageDownloadRequest request(server.base() + "/1/a.jpg", &nam);
        request.setDelegate(&rec);
        request.start();
        ASSERT_TRUE(spinUntil([&] { return rec.done(); })) << c.host;
        ASSERT_EQ(rec.failures.size(), 1u) << c.host;
        EXPECT_EQ(rec.failures[0].code, 401) << c.host;
        EXPECT_EQ(server.heads.size(), c.requests) << c.host;
        // Only the second request may carry the header. Lower case is used because header names
        // have no fixed case.
        for (qsizetype i = 0; i < server.heads.size(); ++i)
            EXPECT_EQ(server.heads[i].toLower().contains("authorization:"), i == 1) << c.host;
    }
    // The credential is static and would otherwise stay in force for later tests.
    QVHTTPRequest::setCredential(std::nullopt);
}

#ifdef QV_TEST_CERT_DIR
TEST(HttpRequest, AnUntrustedCertificateFails) {
    FakeHttpServer tls(QStringLiteral(QV_TEST_CERT_DIR "/server.pem"),
                       QStringLiteral(QV_TEST_CERT_DIR "/server.key"));
    ASSERT_TRUE(tls.start());
    // A good reply is ready, so if the certificate were accepted the recorder would show a success
    // and a body.
    tls.replies << FakeHttpReply{200, "picture"};
    Recorder rec;
    QNetworkAccessManager nam;  // its TLS state goes with it
    QVImageDownloadRequest request(tls.baseUrl() + "/1/a.jpg", &nam);
    request.setDelegate(&rec);
    request.start();
    ASSERT_TRUE(spinUntil([&] { return rec.done(); }));
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.successes, 0);
    EXPECT_EQ(rec.failures[0].domain, kQVNetworkErrorDomain);
    EXPECT_TRUE(rec.body.isEmpty());
}
#endif

}  // namespace
