/*
 * Checks the wording and the small decisions behind shared links as plain input and output: the
 * line naming what is shared, the time left, title and subtitle, the clipboard text, which
 * addresses may open and which links outlasted a cancel. The current time is passed in as an
 * argument, so no clock, widget or request is needed. Expected link and password lines are built
 * with the same helpers the code offers, so these tests fix their order and not their wording.
 */
#include <gtest/gtest.h>

#include "shares/logic/QVShareTexts.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {}  // namespace

TEST(ShareTexts, WhatIsSharedNamesTheFirstEntryAndHowManyMore) {
    EXPECT_EQ(sharetext::sharedWhat({}), QString());
    EXPECT_EQ(sharetext::sharedWhat({QStringLiteral("a.jpg")}), QStringLiteral("Sharing “a.jpg”"));
    EXPECT_EQ(sharetext::sharedWhat({QStringLiteral("a.jpg"), QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("Sharing “a.jpg” and 2 more"));
    // The optional function shortens the name before it goes between the quotes. Here "long name"
    // becomes "long…", and the count is left as it is.
    EXPECT_EQ(sharetext::sharedWhat({QStringLiteral("long name"), QStringLiteral("b")},
                                    [](const QString &n) { return n.left(4) + QStringLiteral("…"); }),
              QStringLiteral("Sharing “long…” and 1 more"));
}

TEST(ShareTexts, ValidityByTimeLeft) {
    constexpr int64_t now = 1'700'000'000;
    constexpr int64_t day = 86400, hour = 3600;
    const QString hours1 = QStringLiteral("Hours left: 1");
    // Time left is the lifetime minus the age. Half an hour still reads as 1 hour, never 0. Days
    // go to the nearest whole: 2.5 reads as 3 and 1.4 as 1. Either sign is enough for an expired
    // link: status 2 with time left, or a passed end at status 1.
    const struct {
        const char *what;
        uint64_t expect;
        int64_t age;  // seconds since creation
        int32_t status;
        QString text;
        bool expired;
    } cases[] = {
        {"7-day link made 6 d 23 h ago", 604800, 6 * day + 23 * hour, 1, hours1, false},
        {"30 minutes left", 604800, 604800 - 1800, 1, hours1, false},
        {"2.5 days left", 604800, 604800 - day * 5 / 2, 1, QStringLiteral("Days left: 3"), false},
        {"1.4 days left", 604800, 604800 - day * 14 / 10, 1, QStringLiteral("Days left: 1"), false},
        {"5 hours left", 604800, 604800 - 5 * hour, 1, QStringLiteral("Hours left: 5"), false},
        {"permanent", 0, 400 * day, 1, QStringLiteral("Permanent"), false},
        {"status 2", 604800, hour, 2, QStringLiteral("Expired"), true},
        {"end passed at status 1", 604800, 604800 + 60, 1, QStringLiteral("Expired"), true},
    };
    for (const auto &c : cases) {
        QVNasShareFileInfo s;
        s.shareExpect = c.expect;
        s.shareCreateTime = static_cast<uint64_t>(now - c.age);
        s.shareStatus = c.status;
        const sharetext::Validity v = sharetext::validity(s, now);
        EXPECT_EQ(v.text, c.text) << c.what;
        EXPECT_EQ(v.expired, c.expired) << c.what;
    }
}

TEST(ShareTexts, TitleAndSubtitle) {
    QVNasShareFileInfo s;
    s.shareName = QStringLiteral("album");
    s.shareFileCount = 3;
    EXPECT_EQ(sharetext::title(s), QStringLiteral("album and others (3 files)"));
    s.shareFileCount = 1;
    EXPECT_EQ(sharetext::title(s), QStringLiteral("album"));
    // A count of 0 outweighs a name that is set, and below, an empty name outweighs a count of 2.
    s.shareFileCount = 0;
    EXPECT_EQ(sharetext::title(s), QStringLiteral("Unnamed share"));
    s.shareName.clear();
    s.shareFileCount = 2;
    EXPECT_EQ(sharetext::title(s), QStringLiteral("Unnamed share"));

    s.shareUrl = QStringLiteral("https://s.example/x");
    s.sharePw = QStringLiteral("k3x9");
    s.shareHasPw = true;
    EXPECT_EQ(sharetext::subtitle(s),
              sharetext::passwordText("k3x9") + "  " + sharetext::linkText(s.shareUrl));
    // The password itself is still set; the flag alone decides whether it is shown.
    s.shareHasPw = false;
    EXPECT_EQ(sharetext::subtitle(s), sharetext::linkText(s.shareUrl));
}

TEST(ShareTexts, ClipboardHoldsLinkThenPasswordOrTheLinkAlone) {
    EXPECT_EQ(sharetext::clipboardText("https://s/x", "pw"),
              sharetext::linkText("https://s/x") + "\n" + sharetext::passwordText("pw"));
    EXPECT_EQ(sharetext::clipboardText("https://s/x", ""), sharetext::linkText("https://s/x"));
    // Without a link there is nothing to copy, even with a password at hand.
    EXPECT_TRUE(sharetext::clipboardText("", "pw").isEmpty());
}

TEST(ShareTexts, OnlyWebAddressesOpen) {
    const struct {
        const char *url;
        bool ok;
    } cases[] = {{"https://share.example/s/1", true},
                 {"http://192.168.1.5:8080/s/1", true},
                 {"HTTPS://EXAMPLE.NET/a", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"smb://nas/share", false},
                 {"", false},
                 {"https://", false},
                 {"/relative/path", false}};
    for (const auto &c : cases) EXPECT_EQ(sharetext::isWebAddress(QString::fromLatin1(c.url)), c.ok) << c.url;
    EXPECT_EQ(sharetext::helpPageUrl(QStringLiteral("help.example.org")).toString(),
              QStringLiteral("https://help.example.org/document/71.html?contentOnly"));
}

TEST(ShareTexts, LinksStillListedAfterACancel) {
    const auto make = [](uint64_t id, const char *url) {
        auto s = std::make_shared<QVNasShareFileInfo>();
        s->shareId = id;
        s->shareUrl = QString::fromLatin1(url);
        return s;
    };
    const auto a = make(1, "https://s/a"), b = make(2, "https://s/b"), c = make(3, "https://s/c");
    // b is still there; an unrelated link with c's id but another address is another link.
    const auto kept = sharetext::stillListed({a, b, c}, {make(2, "https://s/b"), make(3, "https://s/z")});
    ASSERT_EQ(kept.size(), 1);
    // Compares pointers: the result holds the entry from the first list, not its equal from the
    // fresh one.
    EXPECT_EQ(kept.first(), b);
}
