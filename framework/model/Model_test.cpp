// Model classes: the C text conversion, the bridge's converters, archives, descriptions and derived values.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QStringDecoder>
#include <QTimeZone>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "bridge/QVNasSDKManagerImplement.h"
#include "model/QVClientSDKTools.h"
#include "model/QVFileAttributeInfo.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "model/QVNasResponseInfo.h"
#include "platform/KeyedArchiver.h"
#include "platform/Locale.h"
#include "platform/Log.h"

namespace {

// The conversion as first described: the whole text, then ever shorter prefixes, each decoded strictly.
std::optional<QString> shrinkingReference(const std::string &bytes) {
    // Empty input is a present but null QString, kept apart from the nullopt below, which means
    // that bytes were there and not even the first formed valid text.
    if (bytes.empty()) return QString();
    // Stops at 1, since a prefix of no bytes would decode without error and turn a failure into an
    // empty text. For "ab" followed by C0, n = 3 fails and n = 2 gives "ab".
    for (size_t n = bytes.size(); n >= 1; --n) {
        // Stateless makes a sequence cut by the end count as an error; a stateful decoder would
        // hold those bytes back for a next call and report none.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(n)));
        if (!dec.hasError()) return s;
    }
    return std::nullopt;
}

}  // namespace

TEST(QvFormatChar, TableOfTexts) {
    struct Case {
        const char *what;
        std::string bytes;
        std::optional<QString> want;
    };
    // In the cut case the 7 bytes are "ab", one whole three-byte character and two of the next
    // one's three bytes, so the valid prefix is 5 bytes long.
    const Case cases[] = {
        {"plain", "abc", QStringLiteral("abc")},
        {"empty", "", QString()},
        {"three-byte character cut", std::string("ab\xE4\xB8\xAD\xE6\x96", 7), QStringLiteral("ab中")},
        {"invalid first byte only", "\xFF", std::nullopt},
        {"invalid first byte then text",
         "\xFF"
         "abc",
         std::nullopt},
        {"invalid in the middle",
         "ab\xC0\xAF"
         "cd",
         QStringLiteral("ab")},
        {"surrogate encoded", "x\xED\xA0\x80", QStringLiteral("x")},
        {"above U+10FFFF", "y\xF4\x90\x80\x80", QStringLiteral("y")},
        {"four-byte character", "\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    for (const auto &c : cases) {
        // The extra byte takes in the NUL that c_str() guarantees, so here the NUL ends the text
        // and not the width.
        const auto got = QVClientSDKTools::qvFormatChar(c.bytes.c_str(), c.bytes.size() + 1);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got && c.want) {
            EXPECT_EQ(*got, *c.want) << c.what;
        }
    }
    EXPECT_FALSE(QVClientSDKTools::qvFormatChar(nullptr, 8).has_value());
}

TEST(QvFormatChar, StopsAtTheFieldWidthWithoutANul) {
    char field[8];
    std::memcpy(field, "abcdefgh", 8);  // full field, no NUL: the width bounds the read
    EXPECT_EQ(*QVClientSDKTools::qvFormatChar(field, sizeof field), QStringLiteral("abcdefgh"));
    // Width 4 leaves out the character's last byte: it starts at index 2 and needs index 4, so
    // only "ab" is whole.
    char cut[5] = {'a', 'b', '\xE4', '\xB8', '\xAD'};
    EXPECT_EQ(*QVClientSDKTools::qvFormatChar(cut, 4), QStringLiteral("ab"));
}

TEST(QvFormatChar, AgreesWithTheShrinkingDefinition) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    // The bytes sit on the edges of the UTF-8 rules: lead bytes with a narrowed second byte (E0,
    // ED, F0, F4), both sides of those limits (9F/A0, 8F/90), and bytes that are never valid (C0,
    // F5, FF). NUL must stay out, because qvFormatChar would stop there while the reference reads
    // on.
    const unsigned char alphabet[] = {'a',  0x7F, 0x80, 0xBF, 0xC2, 0xC0, 0xDF, 0xE0, 0xED, 0xEF,
                                      0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 0xE4, 0xB8};
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 11, enough for an empty text and for several sequences in a row,
        // whole or cut.
        std::string s(gen() % 12, 'a');
        for (auto &c : s) c = static_cast<char>(alphabet[gen() % sizeof alphabet]);
        const auto want = shrinkingReference(s);
        const auto got = QVClientSDKTools::qvFormatChar(s.data(), s.size());
        ASSERT_EQ(got.has_value(), want.has_value()) << QByteArray::fromStdString(s).toHex().constData();
        if (got) {
            ASSERT_EQ(*got, *want) << QByteArray::fromStdString(s).toHex().constData();
        }
    }
}

TEST(ResponseCode, PlusHundredThousandRule) {
    // Positive codes move up by 100000, so 15 becomes 100015, while zero (success) and negative
    // codes pass through unchanged.
    const struct {
        int64_t in, out;
    } cases[] = {{0, 0}, {15, 100015}, {20008, 120008}, {10284, 110284}, {-1, -1}, {-9004, -9004}};
    for (const auto &c : cases) {
        QVariantMap d{{"responseCode", qlonglong(c.in)}, {"DiskClientCommand", 61}};
        const auto r = QVNasSDKManagerImplement::qvGetResponseInfoByDict(d);
        EXPECT_EQ(r->responseCode, c.out) << c.in;
        EXPECT_EQ(r->clientCommand, 61);
        // QString's == treats null and empty alike, so this accepts either form of a missing
        // message.
        EXPECT_EQ(r->responseMessage, QStringLiteral(""));
        EXPECT_FALSE(r->responseData.isValid()) << "no data key: responseData unset";
    }
    // An empty list under "data" must stay distinguishable from no "data" key: the variant is
    // valid and holds a list without elements.
    QVariantMap withEmpty{{"responseCode", 0}, {"DiskClientCommand", 1}, {"data", QVariantList{}}};
    const auto r = QVNasSDKManagerImplement::qvGetResponseInfoByDict(withEmpty);
    ASSERT_TRUE(r->responseData.isValid());
    EXPECT_TRUE(r->responseData.toList().isEmpty());
}

TEST(ResponseInfo, DescriptionShowsMissingMessageAndDataAsEmpty) {
    QVNasResponseInfo r;
    r.clientCommand = 61;
    const QString d = r.debugDescription();
    EXPECT_TRUE(d.startsWith(QStringLiteral("<QVNasResponseInfo : 0x"))) << d.toStdString();
    // Nothing between "= " and ";" is how an unset value prints, so the field stays listed even
    // without a value.
    EXPECT_TRUE(d.contains(QStringLiteral("responseMessage = ;"))) << d.toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral("responseData = ;"))) << d.toStdString();
}

TEST(Converters, FileNodeWithNullTextsGivesEmptyStrings) {
    // Value initialisation leaves the name and path pointers null, which is the case under test.
    file_dnode node{};
    node.size = 42;
    node.date = 1700000000;
    node.isFolder = 1;
    node.count = 7;
    node.bucketId = 3;
    node.latitude = 1.5;
    node.longtitude = 2.5;
    const auto f = QVNasSDKManagerImplement::qvGetNasFileInfoByDn(&node);
    EXPECT_EQ(f->name, QString());
    EXPECT_EQ(f->path, QString());
    EXPECT_EQ(f->size, 42u);
    EXPECT_EQ(f->date, 1700000000u);
    EXPECT_TRUE(f->isFolder);
    EXPECT_EQ(f->count, 7u);
    // The node's bucketId comes out as the model's userId.
    EXPECT_EQ(f->userId, 3);
    EXPECT_DOUBLE_EQ(f->GPS_latitude, 1.5);
    EXPECT_DOUBLE_EQ(f->GPS_longtitude, 2.5);
}

TEST(Converters, PageDropsDotNamesAndKeepsTheReportedCounts) {
    file_list_page page{};
    page.count = 3;
    page.totalCount = 40;
    for (const char *name : {"b", ".cache", "a"})  // the list grows at its head
        ppc_add_file_to_list(&page.list, name, 1, 2, 0, "/p", 0, 0, nullptr, 0);
    ppc_add_file_to_list(&page.list, nullptr, 1, 2, 0, "/p", 0, 0, nullptr, 0);  // no name: kept
    // Head insertion leaves the order unnamed, "a", ".cache", "b"; dropping the dot name gives the
    // three names expected below.
    const auto info = QVNasSDKManagerImplement::fileListInfoFromPage(&page);
    // The native list is freed before the names are read, so the converted objects must hold
    // copies of their own.
    ppc_destory_file_list(page.list);
    EXPECT_EQ(info->count, 3);
    // 40 can only come from the page's own field, as just four nodes were filed.
    EXPECT_EQ(info->totalCount, 40);
    QStringList names;
    for (const auto &f : info->fileList) names << f->name;
    EXPECT_EQ(names, (QStringList{QString(), "a", "b"}));
    // A null page still gives an info object, with an empty list, so callers can read it without a
    // null check.
    EXPECT_TRUE(QVNasSDKManagerImplement::fileListInfoFromPage(nullptr)->fileList.isEmpty());
}

TEST(Converters, DeviceRecordFieldsAndFullWidthTexts) {
    // Zeroed first, so that every field except mac, filled to its last byte below, ends in a NUL.
    qv_dev_detail d{};
    std::strcpy(d.ip, "127.0.0.2");
    std::memset(d.mac, 'm', sizeof d.mac);  // no NUL: bounded by the field
    std::strcpy(d.type_name, "QUILLET");
    std::strcpy(d.dev_uuid, "uuid-1");
    std::strcpy(d.device_name, "nas");
    std::strcpy(d.p2p_uuid, "P2P");
    const auto info = QVNasSDKManagerImplement::getDeviceDictWithInfo(&d);
    EXPECT_EQ(info->ip, QStringLiteral("127.0.0.2"));
    // 32 is the full width of the mac field; a change to that width has to be followed here.
    EXPECT_EQ(info->mac, QString(32, QLatin1Char('m')));
    EXPECT_EQ(info->device_type, QStringLiteral("QUILLET"));
    EXPECT_EQ(info->device_id, QStringLiteral("uuid-1"));
    EXPECT_EQ(info->dev_name, QStringLiteral("nas"));
    EXPECT_EQ(info->device_p2p_uuid, QStringLiteral("P2P"));
}

// 4294967297 is 2^32 + 1; cut to 32 bits it would become bucket 1, a different but valid-looking
// one, so the converter returns null instead.
TEST(Converters, BucketBeyondInt32IsRefused) {
    QByteArray holder;
    EXPECT_FALSE(
        QVNasSDKManagerImplement::qvGetUserObj(QVNasPathInfo::sharePath("/a", 4294967297LL), holder));
    const auto ok = QVNasSDKManagerImplement::qvGetUserObj(QVNasPathInfo::sharePath("/a", 5), holder);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(ok->path, "/a");
    EXPECT_EQ(ok->bucketId, 5);
}

TEST(Archive, FileInfoRoundTrip) {
    QVNasFileInfo f;
    // The largest uint64 fits neither a signed 64-bit integer nor a double exactly, so a detour
    // through either type in the archive would show up.
    f.size = std::numeric_limits<uint64_t>::max();
    f.date = 1700000000;
    f.isFolder = true;
    f.name = QStringLiteral("名字");
    f.path = QStringLiteral("/a/名字");
    // Above the int32 maximum of 2147483647, so a signed 32-bit step would lose it.
    f.count = 4000000000u;
    f.attrState = true;
    f.userId = 4294967297LL;
    f.fileTagList = {"x", "y"};
    f.topImagePaths = {"/t"};
    f.GPS_latitude = 3;
    const QByteArray data = plat::KeyedArchiver::archivedDataWithRootObject(f);
    const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasFileInfo>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size, f.size);
    EXPECT_EQ(back->date, f.date);
    EXPECT_TRUE(back->isFolder);
    EXPECT_EQ(back->name, f.name);
    EXPECT_EQ(back->path, f.path);
    EXPECT_EQ(back->count, f.count);
    EXPECT_TRUE(back->attrState);
    EXPECT_EQ(back->userId, f.userId);
    EXPECT_EQ(back->fileTagList, f.fileTagList);
    // topImagePaths and GPS_latitude were set above but are not archived, so they come back with
    // their defaults.
    EXPECT_TRUE(back->topImagePaths.isEmpty());
    EXPECT_EQ(back->GPS_latitude, 0);
}

TEST(Archive, PathInfoKeepsABucketBeyond32Bits) {
    const auto p = QVNasPathInfo::sharePath(QStringLiteral("/a"), 4294967297LL);
    // Comparing the exact bytes pins the key names, their order and the $class and $v entries, so
    // any change to the stored form fails here.
    const QByteArray data = plat::KeyedArchiver::archivedDataWithRootObject(*p);
    EXPECT_EQ(
        data,
        QByteArray(R"({"$class":"QVNasPathInfo","$v":1,"operateBucketId":4294967297,"operatePath":"/a"})"));
    const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasPathInfo>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->operateBucketId, 4294967297LL);
    EXPECT_EQ(back->operatePath, QStringLiteral("/a"));
}

TEST(Archive, DeviceInfoLeavesOutCredentials) {
    QVNasDeviceInfo d;
    d.ip = "10.0.0.2";
    d.mac = "00:11:22:33:44:55";
    d.online = true;
    d.device_token = 123456789012345LL;
    d.device_authCode = "secret-auth";
    d.device_bindCode = "bind";
    d.device_p2p_uuid = "P2P";
    const QByteArray data = plat::KeyedArchiver::archivedDataWithRootObject(d);
    // The raw bytes are searched, so the value would be found under whatever key it was written.
    EXPECT_FALSE(data.contains("123456789012345"));
    EXPECT_FALSE(data.contains("secret-auth"));
    const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasDeviceInfo>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ip, d.ip);
    EXPECT_EQ(back->mac, d.mac);
    EXPECT_TRUE(back->online);
    // The bind code and the P2P id do survive the archive, unlike the token, which returns as 0.
    EXPECT_EQ(back->device_bindCode, d.device_bindCode);
    EXPECT_EQ(back->device_p2p_uuid, d.device_p2p_uuid);
    EXPECT_EQ(back->device_token, 0);
}

TEST(Archive, WrongClassOrBadBytesDecodeToNull) {
    plat::LogCapture quiet;
    // A well-formed archive of another class, so that the first refusal below is due to the class
    // name alone.
    const QByteArray path =
        plat::KeyedArchiver::archivedDataWithRootObject(*QVNasPathInfo::sharePath("/a", 1));
    EXPECT_FALSE(plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasFileInfo>(path));
    EXPECT_FALSE(plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasPathInfo>("[1]"));
    // The class name matches, but the $v entry and the fields are absent.
    EXPECT_FALSE(
        plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasPathInfo>("{\"$class\":\"QVNasPathInfo\"}"));
    EXPECT_FALSE(plat::KeyedUnarchiver::unarchiveObjectWithData<QVNasPathInfo>(QByteArray("\xff{", 2)));
    // The mismatch is also logged with the expected class, which tells it apart from damaged
    // bytes.
    EXPECT_TRUE(quiet.contains(QStringLiteral("where QVNasFileInfo was expected")));
}

TEST(DeviceInfo, ShortUrlVectors) {
    // Pinned results: the same mac must go on giving the same text. The empty and the non-ASCII
    // input have results too.
    const struct {
        const char *mac;
        const char *want;
    } cases[] = {{"00:11:22:33:44:55", "QV_Ybiaui"},
                 {"AA:BB:CC:DD:EE:FF", "QV_7RBvQf"},
                 {"", "QV_QZJ7Fj"},
                 {"设备", "QV_uYFZvu"}};
    for (const auto &c : cases)
        EXPECT_EQ(QVNasDeviceInfo::shortUrl(QString::fromUtf8(c.mac)), QLatin1String(c.want));
}

TEST(DeviceInfo, ShortMacIsDerivedLazilyFromTheMac) {
    QVNasDeviceInfo d;
    // Without a mac there is no short form, and asking early stores nothing: the next call, after
    // the mac is set, derives it.
    EXPECT_FALSE(d.device_shortMac().has_value());
    d.mac = QStringLiteral("00:11:22:33:44:55");
    EXPECT_EQ(d.device_shortMac().value_or(QString()), QStringLiteral("QV_Ybiaui"));
    d.mac = QStringLiteral("AA:BB:CC:DD:EE:FF");  // stored: not recomputed
    EXPECT_EQ(d.device_shortMac().value_or(QString()), QStringLiteral("QV_Ybiaui"));
}

TEST(Descriptions, SecretsAreRedacted) {
    QVNasDeviceInfo d;
    d.device_token = 987654321987LL;
    d.device_authCode = QStringLiteral("auth-xyz");
    d.device_bindCode = QStringLiteral("BIND-4711");
    d.device_p2p_uuid = QStringLiteral("QVUID00000000000042");
    d.mac = QStringLiteral("mac-1");
    const QString dd = d.debugDescription();
    for (const char *secret : {"987654321987", "auth-xyz", "BIND-4711", "QVUID00000000000042"})
        EXPECT_FALSE(dd.contains(QLatin1String(secret))) << secret << " in " << dd.toStdString();
    // Each secret's field must still be listed, with the placeholder in place of its value, so a
    // log shows that it was set.
    for (const char *field : {"device_token", "device_authCode", "device_bindCode", "device_p2p_uuid"})
        EXPECT_TRUE(dd.contains(QStringLiteral("%1 = <redacted>;").arg(QLatin1String(field)))) << field;
    EXPECT_TRUE(dd.contains(QStringLiteral("mac = mac-1;")));
    QVNasServiceUserInfo u;
    u.userName = QStringLiteral("13800000000");
    u.password = QStringLiteral("pw-secret");
    EXPECT_FALSE(u.debugDescription().contains(QStringLiteral("pw-secret")));
    QVNasFileInfo f;
    EXPECT_TRUE(f.debugDescription().contains(QStringLiteral("name = ;")));
}

TEST(FileAttributeInfo, PhotoTextsInTheSystemZoneEastAndWestOfUtc) {
    // 2024-03-09 23:30:00 UTC, a Saturday in UTC.
    const int64_t t = 1710027000;
    // At +8 hours the moment falls on Sunday the 10th at 07:30, in New York at -5 on Saturday the
    // 9th at 18:30, so date and weekday must both follow the zone. French gets the same dotted
    // date and English day name as English.
    const struct {
        const char *zone;
        const char *lang;
        const char *ymd, *week, *hm;
    } cases[] = {
        {"Asia/Shanghai", "zh-Hans-CN", "2024年03月10日", "星期日", "07:30"},
        {"Asia/Shanghai", "en-US", "2024.03.10", "Sun.", "07:30"},
        {"America/New_York", "fr-FR", "2024.03.09", "Sat.", "18:30"},
        {"UTC", "en", "2024.03.09", "Sat.", "23:30"},
    };
    for (const auto &c : cases) {
        plat::Locale::setSystemTimeZone(QTimeZone(c.zone));
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.lang)});
        // A new object for each case, so no text derived under the previous zone or language can
        // carry over.
        QVFileAttributeInfo a;
        a.photo_time = t;
        EXPECT_EQ(a.photo_ymd(), QString::fromUtf8(c.ymd)) << c.zone << " " << c.lang;
        EXPECT_EQ(a.photo_week(), QString::fromUtf8(c.week)) << c.zone << " " << c.lang;
        EXPECT_EQ(a.photo_hm(), QString::fromUtf8(c.hm)) << c.zone << " " << c.lang;
    }
    // Zone and language are set for the whole process; without the reset, later tests would run
    // with the last case's values.
    plat::Locale::reset();
    QVFileAttributeInfo set;
    // A week text set by hand must win over the derived one. The date is asked for first, to give
    // its derivation the chance to overwrite the week.
    set.setPhoto_week(QStringLiteral("kept"));
    set.photo_time = t;
    (void)set.photo_ymd();
    EXPECT_EQ(set.photo_week(), QStringLiteral("kept"));
}

TEST(DeviceUserListInfo, LookupsBeforeAndAfterTheDictionaryExists) {
    QVNasDeviceUserListInfo l;
    // Before the dictionary exists an unknown name is present but empty; the "nil" fallback would
    // show up if it were nullopt.
    EXPECT_EQ(l.getDeviceUserName(5).value_or(QStringLiteral("nil")), QString());
    EXPECT_FALSE(l.getDeviceUserImageUrl(5).has_value());
    // The lookups above must not create the dictionary; the accessor called next does.
    EXPECT_FALSE(l.isHaveDeviceUserDictionary());
    (void)l.deviceUserDictionary();
    EXPECT_TRUE(l.isHaveDeviceUserDictionary());
    // With the dictionary in place the same unknown id gives nullopt, so callers have to handle
    // both forms of a missing name.
    EXPECT_FALSE(l.getDeviceUserName(5).has_value());
    auto u = std::make_shared<QVNasDeviceUserInfo>();
    u->nick_name = QStringLiteral("amy");
    // The insert works on the stored dictionary itself, not on a copy, as the lookup after the
    // rename relies on this entry.
    l.deviceUserDictionary().insert(5, u);
    l.replaceDeviceUserName(QStringLiteral("bea"), 5);
    EXPECT_EQ(l.getDeviceUserName(5).value_or(QString()), QStringLiteral("bea"));
    QVNasTaskOperateStatusInfo s;
    // Checked apart from the text, because == cannot tell a null QString from an empty one.
    EXPECT_FALSE(s.statusMessage().isNull());
    EXPECT_EQ(s.statusMessage(), QStringLiteral(""));
}

TEST(TransportStreams, FiledStreamsAreReadAndClosedOnRemoval) {
    plat::LogCapture quiet;
    auto &bridge = QVNasSDKManagerImplement::shareManagerImplement();
    // The test keeps its own reference, so it can still ask the buffer whether it was closed after
    // the bridge lets go of it.
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData("0123456789");
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    bridge.addTransportStream(55, buffer);
    char out[4] = {};
    EXPECT_EQ(QVNasSDKManagerImplement::qvReadFileStreamBuffer(55, out, sizeof out), 4);
    EXPECT_EQ(std::string(out, 4), "0123");
    // A number with no stream filed reads as 0 bytes, not as a negative error; the same holds for
    // 55 after its removal.
    EXPECT_EQ(QVNasSDKManagerImplement::qvReadFileStreamBuffer(56, out, sizeof out), 0);
    bridge.removeTransportStreamWithSeq(55);
    EXPECT_FALSE(buffer->isOpen());
    EXPECT_EQ(QVNasSDKManagerImplement::qvReadFileStreamBuffer(55, out, sizeof out), 0);
    bridge.removeTransportStreamWithSeq(55);  // nothing filed: nothing happens
}
