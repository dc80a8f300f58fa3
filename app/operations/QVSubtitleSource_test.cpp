/*
 * Checks the three stages of the subtitle source separately: which names are picked from a list,
 * how fetched bytes become text, and on which threads load() works and answers. No network is
 * used, since the load test installs its own fetcher and removes it afterwards.
 */
#include "operations/QVSubtitleSource.h"

#include <gtest/gtest.h>

#include <QStringEncoder>
#include <QThread>
#include <atomic>

#include "testing/app_test_util.h"

namespace {

QVFileInfoPtr file(const QString &name, bool folder = false) {
    auto f = std::make_shared<QVFileInfo>();
    f->name = name;
    f->path = "/Movies/" + name;
    f->isFolder = folder;
    return f;
}

}  // namespace

TEST(SubtitleSource, OnlyExactSrtAndAssNamesOfTheListAreOfferedAtMostFifty) {
    // Four of the six must drop out: notes.Srt for its mixed capitals, film.mkv for its extension,
    // x.srt because it is a folder, and srt because it has no dot.
    const QList<QVFileInfoPtr> entries = {file("Movie.srt"), file("movie.ASS"),   file("notes.Srt"),
                                          file("film.mkv"),  file("x.srt", true), file("srt")};
    const auto items =
        QVSubtitleSource::snapshot(entries, [](const QVFileInfoPtr &e) { return "http://d" + e->path; });
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, "Movie.srt");
    EXPECT_EQ(items[0].type, 0u);
    EXPECT_EQ(items[0].address, "http://d/Movies/Movie.srt");
    EXPECT_EQ(items[1].name, "movie.ASS");
    EXPECT_EQ(items[1].type, 1u);

    QList<QVFileInfoPtr> many;
    for (int i = 0; i < 80; ++i) many << file(QString("s%1.srt").arg(i));
    // Of 80 matching names 50 are kept. The empty function is allowed here and leaves the
    // addresses empty.
    EXPECT_EQ(QVSubtitleSource::snapshot(many, {}).size(), QVSubtitleSource::kMaxFiles);
}

TEST(SubtitleSource, TextIsDecodedByItsMarkOrContentAndNothingPastTheCap) {
    const QString text = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n你好 café\n");
    const QByteArray utf8 = text.toUtf8();
    // The encoder writes a byte-order mark only when asked to.
    QStringEncoder le(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray utf16 = le.encode(text);
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"UTF-8", utf8},
        {"UTF-8 with a mark", QByteArray("\xEF\xBB\xBF") + utf8},
        {"UTF-16 with a mark", utf16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVSubtitleSource::textOf(c.bytes), text);
    }
    // Both sides of the limit: 2,097,153 bytes give null text, 2,097,152 are still decoded.
    // isNull() is used because null, not merely empty, marks the absence of text.
    EXPECT_TRUE(QVSubtitleSource::textOf(QByteArray(QVSubtitleSource::kMaxBytes + 1, 'a')).isNull());
    EXPECT_FALSE(QVSubtitleSource::textOf(QByteArray(QVSubtitleSource::kMaxBytes, 'a')).isNull());
    EXPECT_TRUE(QVSubtitleSource::textOf(std::nullopt).isNull());
}

TEST(SubtitleSource, FetchedOffTheMainThreadAndAnsweredOnIt) {
    // Written on the worker and read on the main thread, hence atomic. It starts true and a single
    // call on the main thread clears it.
    std::atomic<bool> offMain{true};
    QThread *mainThread = QThread::currentThread();
    QVSubtitleSource::setFetcher([&](const QString &address, qint64 cap) -> std::optional<QByteArray> {
        if (QThread::currentThread() == mainThread) offMain = false;
        EXPECT_EQ(cap, QVSubtitleSource::kMaxBytes);
        // One byte over the cap is what a fetcher hands back for a file that is too large.
        if (address.endsWith("big.srt")) return QByteArray(cap + 1, 'x');
        if (address.endsWith("gone.ass")) return std::nullopt;
        return QByteArray("hello");
    });
    QList<ZRSubtitleModelPtr> got;
    bool answered = false;
    bool onMain = false;
    QVSubtitleSource::load({{"a.srt", 0, "http://d/a.srt"},
                            {"big.srt", 0, "http://d/big.srt"},
                            {"gone.ass", 1, "http://d/gone.ass"}},
                           [&](bool ok, const QList<ZRSubtitleModelPtr> &models) {
                               answered = ok;
                               onMain = QThread::currentThread() == mainThread;
                               got = models;
                           });
    ASSERT_TRUE(apptest::spinUntil([&] { return answered; }));
    // The fetcher captures this test's locals by reference, so it is removed before they go out of
    // scope. The worker has made its last call to it by now, because the answer is posted after
    // the final fetch.
    QVSubtitleSource::setFetcher({});
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(onMain);
    // Three items give three models in the same order, including the two that have no text.
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0]->subtitleStr, "hello");
    EXPECT_TRUE(got[1]->subtitleStr.isNull());  // over 2 MiB: offered without text
    EXPECT_TRUE(got[2]->subtitleStr.isNull());
    EXPECT_EQ(got[2]->type, 1u);
}
