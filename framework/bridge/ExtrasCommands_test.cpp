// The hidden space, share links and the recycle bin over the scripted SDK, through the storage service:
// one table per family of request -> SDK call and arguments -> scripted outcome -> answer code, command,
// data and thread; then the recycle progress, the key lists and what the bridge frees.
#include <gtest/gtest.h>

#include <limits>

#include "broker/broker_test_util.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasFileListInfo.h"
#include "model/QVNasShareFileInfo.h"
#include "platform/MainQueue.h"
#include "service/QVNasStorageService.h"

using namespace fwtest;
using fwtest::rows::Check;
using fwtest::rows::noData;
using fwtest::rows::result;
using fwtest::rows::Script;

namespace {

using Send = std::function<QVNasRequestInfoPtr(QVNasStorageService &, QVNasCompletionBlock)>;

// One scripted request and everything expected of it. runRows installs a new fake, applies the
// script, sends the request through the storage service and waits for the answer, then compares
// the handle, the answer, the thread and the recorded SDK call. The tests below mostly consist of
// such rows; the later ones leave the table where they need progress reports, key lists or
// sequence numbers. Adding a case normally means adding a row, with an empty script or check where
// nothing needs scripting or inspecting.
struct Row {
    const char *name;
    Script script;
    Send send;
    int32_t handleCommand;  // of the request handle
    int32_t command;        // of the answer
    int64_t code;
    Check check;
    // Selects which recorded calls are counted and compared, so calls to other SDK functions do
    // not affect the row.
    const char *sdkFunction;
    std::vector<std::string> sdkArgs = {};  // its first arguments
    // Zero marks a request that must be refused before it reaches the SDK; such a row still
    // expects an answer.
    size_t sdkCalls = 1;
};

// Wraps an edit of the fake's outputs as a Script. The edit is captured by value, so the row can
// outlive the expression that built it.
Script extras(std::function<void(FakeDeviceSdk::ExtrasOutputs &)> edit) {
    return [edit](FakeDeviceSdk &f) { f.editExtras(edit); };
}
Check number(qlonglong v) {
    return [v](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toLongLong(), v); };
}
// A request the service returns void for: the handle is not checked.
template <typename F>
Send voidSend(F f) {
    return [f](QVNasStorageService &s, QVNasCompletionBlock done) {
        f(s, std::move(done));
        // The null handle makes runRows skip its handle comparison, which is why rows built this
        // way carry 0 as handleCommand.
        return QVNasRequestInfoPtr{};
    };
}
// The userId given here shows up as the number after the @ in the recorded share arguments: userId
// 7 on /docs/b.txt is seen as /docs/b.txt@7.
QVNasFileInfoPtr file(const char *path, int64_t userId) {
    auto f = std::make_shared<QVNasFileInfo>();
    f->path = QString::fromUtf8(path);
    f->userId = userId;
    return f;
}
// Derives the url from the id, so a cancel row can check that both reach the SDK: id 5 gives a url
// ending in 5.
QVNasShareFileInfoPtr shareWithId(uint64_t id) {
    auto s = std::make_shared<QVNasShareFileInfo>();
    s->shareId = id;
    s->shareUrl = QStringLiteral("http://d/s/%1").arg(id);
    return s;
}
// Builds one entry per key, in the given order, with a name derived from it: key 4 is named n4.
QList<QVNasRecycleFileInfoPtr> keys(std::initializer_list<int32_t> ks) {
    QList<QVNasRecycleFileInfoPtr> out;
    for (int32_t k : ks) {
        auto e = std::make_shared<QVNasRecycleFileInfo>();
        e->resyscleKey = k;
        e->name = QStringLiteral("n%1").arg(k);
        out << e;
    }
    return out;
}

// Runs rows on top of the fixture's fake and bridge, replacing the fake for each row.
class ExtrasCommands : public TableOnFake {
  protected:
    void runRows(const std::vector<Row> &rows) {
        QVNasStorageService storage;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            // A new fake per row keeps one row's script and recorded calls from leaking into the
            // next; the bridge has to be pointed at it before the request is sent.
            fake = std::make_shared<FakeDeviceSdk>();
            bridge().setDeviceSdk(fake);
            if (row.script) row.script(*fake);
            auto a = std::make_shared<Answer>();
            bool onMain = false;
            const auto handle = row.send(storage, [a, &onMain](const QVNasResponseInfoPtr &r) {
                // Recorded before the answer is completed, so the value is already in place once
                // wait() has returned.
                onMain = plat::isMainThread();
                a->completion()(r);
            });
            // A missing answer ends runRows here, so the rows after it do not run; the trace names
            // the row that stopped the table.
            ASSERT_TRUE(a->wait());
            const auto r = a->get();
            if (handle) {
                EXPECT_EQ(handle->clientCommand, row.handleCommand);
            }
            EXPECT_TRUE(onMain);
            EXPECT_EQ(r->clientCommand, row.command);
            EXPECT_EQ(r->responseCode, row.code);
            if (row.check) row.check(*r);
            const auto calls = fake->callsOf(row.sdkFunction);
            // The count is asserted, not merely expected, because calls[0] is read below.
            ASSERT_EQ(calls.size(), row.sdkCalls) << row.sdkFunction;
            // With no call expected there is no calls[0] to inspect, so the remaining checks are
            // skipped.
            if (row.sdkCalls == 0) continue;
            // The SDK call must leave the thread that runs the test, while the answer above must
            // arrive on the main thread.
            EXPECT_NE(calls[0].thread, std::this_thread::get_id());
            // Only the listed arguments are compared, so a row may give a prefix. Output pointers
            // are not among the recorded arguments: ppc_HideSpaceIsEnable takes a flag pointer and
            // a token, and its row expects just the token, 777.
            for (size_t i = 0; i < row.sdkArgs.size(); ++i) {
                ASSERT_LT(i, calls[0].args.size());
                EXPECT_EQ(calls[0].args[i], row.sdkArgs[i]) << "argument " << i;
            }
            // Success and failure rows alike must end with the SDK's records given back; a bridge
            // path that forgets to free one shows up here.
            EXPECT_EQ(fake->liveExtras(), 0) << "records left unfreed";
        }
    }
};

// Fixes how result codes are translated as well as the data: a positive SDK code comes back with
// 100000 added, so 13002 is answered as 113002 and 10019 as 110019, while 0 and -1 stay as they
// are.
TEST_F(ExtrasCommands, HiddenSpaceRequestsAnswerTheirCodesAndData) {
    // Count and total are 3, and two of the three names begin with a dot.
    const FakeDeviceSdk::Page dots{3, 3, {{".a", 1, 1}, {"b", 2, 2}, {".c", 3, 3}}};
    auto hidePage = [](const QVNasResponseInfo &r) {
        const auto p = r.responseData.value<QVNasFileListInfoPtr>();
        ASSERT_TRUE(p);
        // The counts stay as the SDK gave them although dot names are dropped from the list: 3
        // reported, 1 entry kept. Paging by count therefore still matches the device's positions.
        EXPECT_EQ(p->count, 3);
        EXPECT_EQ(p->totalCount, 3);
        ASSERT_EQ(p->fileList.size(), 1);
        EXPECT_EQ(p->fileList[0]->name, "b");
    };
    // A failed or refused listing still carries a page object with zero counts, so a receiver can
    // read it without a null check.
    auto emptyPage = [](const QVNasResponseInfo &r) {
        const auto p = r.responseData.value<QVNasFileListInfoPtr>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->count, 0);
        EXPECT_EQ(p->totalCount, 0);
        EXPECT_TRUE(p->fileList.isEmpty());
    };
    // Builds a check for the given nickname and bucket. The bucket is expected in user_id, and a
    // missing record is expected as an object with an empty name and 0, not as absent data.
    auto hideInfo = [](const char *nick, int64_t bucket) {
        return [=](const QVNasResponseInfo &r) {
            const auto u = r.responseData.value<QVNasDeviceUserInfoPtr>();
            ASSERT_TRUE(u);
            EXPECT_EQ(u->nick_name, QString::fromUtf8(nick));
            EXPECT_EQ(u->user_id, bucket);
        };
    };
    // Path and bucket become the first two SDK arguments, /secret and 1001, ahead of the start,
    // length and sort values.
    const auto folder = QVNasPathInfo::sharePath(QStringLiteral("/secret"), 1001);
    runRows({
        {"enabled",
         extras([](auto &e) { e.hideEnabled = 1; }),
         [](auto &s, auto d) { return s.qvNasGetHideSpaceEnable(d); },
         175,
         175,
         0,
         number(1),
         "ppc_HideSpaceIsEnable",
         {"777"}},
        {"enabled: flag 0", extras([](auto &e) { e.hideEnabled = 0; }),
         [](auto &s, auto d) { return s.qvNasGetHideSpaceEnable(d); }, 175, 175, 0, number(0),
         "ppc_HideSpaceIsEnable"},
        {"enabled: user unknown", result("ppc_HideSpaceIsEnable", 13002),
         [](auto &s, auto d) { return s.qvNasGetHideSpaceEnable(d); }, 175, 175, 113002, noData,
         "ppc_HideSpaceIsEnable"},
        {"turn on: already on",
         result("ppc_HideSpaceEnable", 10013),
         voidSend([](auto &s, auto d) { s.qvNasTurnOnHideSpace(d); }),
         0,
         176,
         110013,
         noData,
         "ppc_HideSpaceEnable",
         {"777"}},
        {"password status", extras([](auto &e) { e.pwdSet = 0; }),
         voidSend([](auto &s, auto d) { s.qvNasGetHideSpacePasswordStatus(d); }), 0, 177, 0, number(0),
         "ppc_HideSpacePwdIsSet"},
        {"password status: user unknown", result("ppc_HideSpacePwdIsSet", 13002),
         voidSend([](auto &s, auto d) { s.qvNasGetHideSpacePasswordStatus(d); }), 0, 177, 113002, noData,
         "ppc_HideSpacePwdIsSet"},
        {"set password",
         nullptr,
         voidSend([](auto &s, auto d) { s.qvNasSetHideSpacePassword("s3cret-pw", d); }),
         0,
         178,
         0,
         noData,
         "ppc_HideSpacePwdSet",
         {"s3cret-pw", "777"}},
        {"set password: refused by the SDK", result("ppc_HideSpacePwdSet", -1),
         voidSend([](auto &s, auto d) { s.qvNasSetHideSpacePassword("12345", d); }), 0, 178, -1, noData,
         "ppc_HideSpacePwdSet"},
        {"sms code",
         nullptr,
         [](auto &s, auto d) { return s.qvNasGetRouterSmsVerifyCode(d); },
         179,
         179,
         0,
         noData,
         "ppc_RouterSmsVerifyCode",
         {"777"}},
        {"reset: wrong code",
         result("ppc_HideSpacePwdReset", 10016),
         [](auto &s, auto d) { return s.qvNasResetHideSpacePasswordByVerifyCode("123456", "n3w-pw", d); },
         180,
         180,
         110016,
         noData,
         "ppc_HideSpacePwdReset",
         {"123456", "n3w-pw", "777"}},
        {"login: wrong password",
         result("ppc_HideSpaceLogin", 10017),
         [](auto &s, auto d) { return s.qvNasLoginHideSpaceByPassword("wr0ng-pw", d); },
         181,
         181,
         110017,
         noData,
         "ppc_HideSpaceLogin",
         {"wr0ng-pw", "777"}},
        {"logout: not logged in", result("ppc_HideSpaceLogout", 10019),
         [](auto &s, auto d) { return s.qvNasLogoutHideSpace(d); }, 182, 182, 110019, noData,
         "ppc_HideSpaceLogout"},
        {"information", extras([](auto &e) { e.hideNickName = "vault"; }),
         voidSend([](auto &s, auto d) { s.qvNasGetHideSpaceInfo(d); }), 0, 183, 0, hideInfo("vault", 1001),
         "ppc_GetHideSpaceInfo"},
        {"information: no record", extras([](auto &e) { e.hideInfoRecord = false; }),
         voidSend([](auto &s, auto d) { s.qvNasGetHideSpaceInfo(d); }), 0, 183, 0, hideInfo("", 0),
         "ppc_GetHideSpaceInfo"},
        {"information: not logged in", result("ppc_GetHideSpaceInfo", 10019),
         voidSend([](auto &s, auto d) { s.qvNasGetHideSpaceInfo(d); }), 0, 183, 110019, noData,
         "ppc_GetHideSpaceInfo"},
        {"folder page: two dot names",
         extras([&](auto &e) { e.hidePage = dots; }),
         [&](auto &s, auto d) { return s.qvNasGetHideSpaceFileListByStartIndex(5, 20, folder, 4, d); },
         184,
         184,
         0,
         hidePage,
         "ppc_hideSpaceFileGetList",
         {"/secret", "1001", "5", "20", "4", "777"}},
        {"folder page: failed", result("ppc_hideSpaceFileGetList", 10019),
         [&](auto &s, auto d) { return s.qvNasGetHideSpaceFileListByStartIndex(0, 20, folder, 0, d); }, 184,
         184, 110019, emptyPage, "ppc_hideSpaceFileGetList"},
        {"folder page: bucket beyond 32 bits",
         nullptr,
         [](auto &s, auto d) {
             // The bucket is 4294967296, one past the 32-bit range, and cutting it to 32 bits
             // would give 0. The request must be answered with -1 and an empty page without
             // calling the SDK.
             return s.qvNasGetHideSpaceFileListByStartIndex(
                 0, 20, QVNasPathInfo::sharePath(QStringLiteral("/x"), int64_t{1} << 32), 0, d);
         },
         184,
         184,
         -1,
         emptyPage,
         "ppc_hideSpaceFileGetList",
         {},
         0},
    });
}

// Covers creating, listing and cancelling shares, including ids and buckets too wide for the SDK's
// 32-bit fields.
TEST_F(ExtrasCommands, ShareRequestsAnswerTheirCodesAndData) {
    // Neither an id nor a file count is set on this record, and the check below expects both as 0
    // in the answer.
    FakeDeviceSdk::Share created;
    created.url = "http://d/s/9";
    created.password = "pw1009";
    created.hasPw = 1;
    created.expect = 604800;
    created.createTime = 1700000000;
    created.name = "a.txt and 1 more";
    created.status = 0;
    auto createdShare = [](const QVNasResponseInfo &r) {
        const auto s = r.responseData.value<QVNasShareFileInfoPtr>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->shareId, 0u);
        EXPECT_EQ(s->shareUrl, "http://d/s/9");
        EXPECT_EQ(s->sharePw, "pw1009");
        EXPECT_TRUE(s->shareHasPw);
        EXPECT_EQ(s->shareExpect, 604800u);
        EXPECT_EQ(s->shareName, "a.txt and 1 more");
        EXPECT_EQ(s->shareFileCount, 0);
    };
    // A failed or refused create still delivers a share object, with an empty url and id 0, so the
    // code and not the presence of data tells the outcome.
    auto unsetShare = [](const QVNasResponseInfo &r) {
        const auto s = r.responseData.value<QVNasShareFileInfoPtr>();
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->shareUrl.isEmpty());
        EXPECT_EQ(s->shareId, 0u);
    };
    // Ids, names and file counts all follow the position, 1 to 3, so a reordered list or a
    // mixed-up field would be noticed.
    std::vector<FakeDeviceSdk::Share> three(3);
    for (int i = 0; i < 3; ++i) {
        three[static_cast<size_t>(i)].id = static_cast<uint64_t>(i + 1);
        three[static_cast<size_t>(i)].name = "share " + std::to_string(i + 1);
        three[static_cast<size_t>(i)].fileCount = i + 1;
    }
    auto deviceOrder = [](const QVNasResponseInfo &r) {
        const auto list = r.responseData.value<QList<QVNasShareFileInfoPtr>>();
        ASSERT_EQ(list.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list[i]->shareId, static_cast<uint64_t>(i + 1));
            // Only id is set in the scripted shares, and shareUserId is expected to hold that same
            // value.
            EXPECT_EQ(list[i]->shareUserId, static_cast<uint64_t>(i + 1));
            EXPECT_EQ(list[i]->shareFileCount, i + 1);
        }
    };
    auto emptyList = [](const QVNasResponseInfo &r) {
        // Separates an empty list from no data: a failed listing must still answer with a valid
        // value that holds a list.
        ASSERT_TRUE(r.responseData.isValid());
        EXPECT_TRUE(r.responseData.value<QList<QVNasShareFileInfoPtr>>().isEmpty());
    };
    // Recorded as /docs/a.txt@1,/docs/b.txt@7 and followed by two numbers that both track the file
    // count, 2 here and 0 when no files are given.
    const QList<QVNasFileInfoPtr> two{file("/docs/a.txt", 1), file("/docs/b.txt", 7)};
    // The option codes are translated on the way: 1026 with 1027 reaches the SDK as password flag
    // 1 and 604800 seconds, which is 7 times 86400, while 1025 with 1028 becomes 0 and 0. An empty
    // file list is still sent.
    runRows({
        {"create: password, seven days",
         extras([&](auto &e) { e.created = created; }),
         [&](auto &s, auto d) { return s.qvNasCreateShareByFileList(two, 1026, 1027, d); },
         185,
         185,
         0,
         createdShare,
         "ppc_createShare",
         {"/docs/a.txt@1,/docs/b.txt@7", "2", "2", "1", "604800", "777"}},
        {"create: no password, permanent",
         nullptr,
         [&](auto &s, auto d) { return s.qvNasCreateShareByFileList(two, 1025, 1028, d); },
         185,
         185,
         0,
         nullptr,
         "ppc_createShare",
         {"/docs/a.txt@1,/docs/b.txt@7", "2", "2", "0", "0"}},
        {"create: no files",
         nullptr,
         [](auto &s, auto d) { return s.qvNasCreateShareByFileList({}, 1025, 1028, d); },
         185,
         185,
         0,
         nullptr,
         "ppc_createShare",
         {"", "0", "0"}},
        {"create: failed", result("ppc_createShare", 14000),
         [&](auto &s, auto d) { return s.qvNasCreateShareByFileList(two, 1025, 1028, d); }, 185, 185, 114000,
         unsetShare, "ppc_createShare"},
        {"create: bucket beyond 32 bits",
         nullptr,
         [](auto &s, auto d) {
             // Cut to 32 bits this bucket would become 1, an ordinary looking value, so the range
             // has to be checked before narrowing.
             return s.qvNasCreateShareByFileList({file("/a", (int64_t{1} << 32) + 1)}, 1025, 1028, d);
         },
         185,
         185,
         -1,
         unsetShare,
         "ppc_createShare",
         {},
         0},
        {"list: device order",
         extras([&](auto &e) { e.shares = three; }),
         [](auto &s, auto d) { return s.qvNasGetShareListByStartIndex(10, 100, d); },
         186,
         186,
         0,
         deviceOrder,
         "ppc_getShareList",
         {"10", "100", "777"}},
        {"list: failed", result("ppc_getShareList", 14000),
         [](auto &s, auto d) { return s.qvNasGetShareListByStartIndex(0, 100, d); }, 186, 186, 114000,
         emptyList, "ppc_getShareList"},
        {"cancel: handle 185, answer 187",
         nullptr,
         [](auto &s, auto d) { return s.qvNasCancelShareByShareInfo(shareWithId(5), d); },
         185,
         187,
         0,
         noData,
         "ppc_cancelShare",
         {"5", "http://d/s/5", "777"}},
        {"cancel: largest 32-bit id",
         nullptr,
         [](auto &s, auto d) {
             // 2147483647 is the largest id that fits ppc_cancelShare's int32_t and must pass; the
             // row with 2^31, one higher, must be refused.
             return s.qvNasCancelShareByShareInfo(shareWithId(std::numeric_limits<int32_t>::max()), d);
         },
         185,
         187,
         0,
         noData,
         "ppc_cancelShare",
         {"2147483647"}},
        {"cancel: id beyond 32 bits refused",
         nullptr,
         [](auto &s, auto d) {
             // Narrowing this id would leave 5 and cancel a different share. It is answered with
             // -1 and no SDK call is made.
             return s.qvNasCancelShareByShareInfo(shareWithId((uint64_t{1} << 32) + 5), d);
         },
         185,
         187,
         -1,
         noData,
         "ppc_cancelShare",
         {},
         0},
        {"cancel: id 2^31 refused",
         nullptr,
         [](auto &s, auto d) { return s.qvNasCancelShareByShareInfo(shareWithId(uint64_t{1} << 31), d); },
         185,
         187,
         -1,
         noData,
         "ppc_cancelShare",
         {},
         0},
        {"cancel: failed", result("ppc_cancelShare", 14000),
         [](auto &s, auto d) { return s.qvNasCancelShareByShareInfo(shareWithId(5), d); }, 185, 187, 114000,
         noData, "ppc_cancelShare"},
    });
}

// Covers the recycle bin's settings, its listing and the operations on its files. Failed reads
// still answer with an unset object, whereas the operations answer with a code and no data.
TEST_F(ExtrasCommands, RecycleRequestsAnswerTheirCodesAndData) {
    auto settings = [](const QVNasResponseInfo &r) {
        const auto info = r.responseData.value<QVNasRecycleInfoPtr>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->defaultSurviveTime, 45);
        ASSERT_EQ(info->recycleSpaceTypeInfoList.size(), 2);
        EXPECT_EQ(info->recycleSpaceTypeInfoList[0]->bucket_id, 1);
        EXPECT_EQ(info->recycleSpaceTypeInfoList[1]->bucket_id, 7);
        EXPECT_EQ(info->recycleSpaceTypeInfoList[1]->recycleSpaceType, 2);
    };
    auto unsetSettings = [](const QVNasResponseInfo &r) {
        const auto info = r.responseData.value<QVNasRecycleInfoPtr>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->defaultSurviveTime, 0);
        EXPECT_TRUE(info->recycleSpaceTypeInfoList.isEmpty());
    };
    // The values differ from field to field, so a swapped mapping is caught: for the first item,
    // key 11, bucket 1, size 100, delete time 6 and remaining time 7.
    std::vector<FakeDeviceSdk::RecycleItem> items(2);
    items[0] = {11, 1, 0, 100, 5, 6, 7, std::string("a.txt"), std::string("/docs/a.txt")};
    // Has no name and no full name; both must come out as empty strings instead of breaking the
    // conversion. Its third value, 1, marks it as a folder.
    items[1] = {12, 7, 1, 0, 8, 9, 10, std::nullopt, std::nullopt};
    // The request asks for start 500, yet the answer's startIndex stays 0, so a caller has to
    // remember the position it asked for. The total of 40 is the scripted one and is independent
    // of the two entries.
    auto recyclePage = [](const QVNasResponseInfo &r) {
        const auto p = r.responseData.value<QVNasRecycleFileListInfoPtr>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->startIndex, 0);  // as the SDK leaves it
        EXPECT_EQ(p->count, 2);
        EXPECT_EQ(p->totalCount, 40);
        ASSERT_EQ(p->recycleFileList.size(), 2);
        const auto &a = *p->recycleFileList[0];
        EXPECT_EQ(a.resyscleKey, 11);
        EXPECT_EQ(a.bucketId, 1);
        EXPECT_EQ(a.size, 100);
        EXPECT_EQ(a.name, "a.txt");
        EXPECT_EQ(a.fullName, "/docs/a.txt");
        EXPECT_EQ(a.deleteTime, 6);
        EXPECT_EQ(a.remainSurvivalTime, 7);
        const auto &b = *p->recycleFileList[1];
        EXPECT_TRUE(b.isFolder);
        EXPECT_EQ(b.name, "");
        EXPECT_EQ(b.fullName, "");
    };
    auto unsetPage = [](const QVNasResponseInfo &r) {
        const auto p = r.responseData.value<QVNasRecycleFileListInfoPtr>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->count, 0);
        EXPECT_TRUE(p->recycleFileList.isEmpty());
    };
    auto filled = std::make_shared<QVNasRecycleInfo>();
    filled->defaultSurviveTime = 90;
    // Adds an entry that must not be sent: the SDK is expected to see survive time 90, a count of
    // 0 and no list.
    filled->recycleSpaceTypeInfoList << std::make_shared<QVNasRecycleSpaceTypeInfo>();
    // An empty progress block, which the operations must accept from callers that do not want
    // reports.
    const QVNasTransportProgressBlock none;
    runRows({
        {"settings",
         extras([](auto &e) {
             // Each pair is a bucket and its space type, so {7, 2} is expected as the second entry
             // with bucket_id 7 and recycleSpaceType 2.
             e.survive = 45;
             e.buckets = {{1, 0}, {7, 2}};
         }),
         [](auto &s, auto d) { return s.qvNasRecycleGetSpaceInfo(d); },
         200,
         200,
         0,
         settings,
         "ppc_RecycleGetInfo",
         {"777"}},
        {"settings: failed", result("ppc_RecycleGetInfo", 14000),
         [](auto &s, auto d) { return s.qvNasRecycleGetSpaceInfo(d); }, 200, 200, 114000, unsetSettings,
         "ppc_RecycleGetInfo"},
        {"page",
         extras([&](auto &e) {
             e.recycle = items;
             e.recycleTotal = 40;
         }),
         [](auto &s, auto d) { return s.qvNasRecycleGetFileListByStartIndex(500, 50, d); },
         201,
         201,
         0,
         recyclePage,
         "ppc_RecycleGetList",
         {"500", "50", "777"}},
        {"page: failed", result("ppc_RecycleGetList", 14000),
         [](auto &s, auto d) { return s.qvNasRecycleGetFileListByStartIndex(0, 50, d); }, 201, 201, 114000,
         unsetPage, "ppc_RecycleGetList"},
        {"restore three", nullptr,
         [&](auto &s, auto d) {
             // Checks the code, the command and the single call; how the three keys are laid out
             // for the SDK is tested separately below.
             return s.qvNasRecycleRestoreFileList(keys({4, 5, 6}), none, d);
         },
         202, 202, 0, noData, "ppc_RecycleRestoreFileList"},
        {"delete: failed", result("ppc_RecycleDeleteFileList", 14000),
         [&](auto &s, auto d) { return s.qvNasRecycleDeleteFileList(keys({8}), none, d); }, 203, 203, 114000,
         noData, "ppc_RecycleDeleteFileList"},
        {"empty", nullptr, [&](auto &s, auto d) { return s.qvNasRecycleEmpty(none, d); }, 204, 204, 0, noData,
         "ppc_RecycleEmpty"},
        {"set settings: only the survive time",
         nullptr,
         [&](auto &s, auto d) { return s.qvNasRecycleSetInfo(filled, d); },
         205,
         205,
         0,
         noData,
         "ppc_RecycleSetInfo",
         {"90", "0", "no list", "777"}},
    });
}

// Looks at the list structure handed to the SDK for a restore of three keys and a delete of none.
TEST_F(ExtrasCommands, RecycleKeyListsHoldOneZeroedNodePerKey) {
    QVNasStorageService storage;
    const auto r = answerOf([&](auto d) {
        return storage.qvNasRecycleRestoreFileList(keys({21, 22, 23}), QVNasTransportProgressBlock{}, d);
    });
    ASSERT_TRUE(r);
    // An empty selection still has to reach the SDK, where it is recorded as the second list.
    answerOf(
        [&](auto d) { return storage.qvNasRecycleDeleteFileList({}, QVNasTransportProgressBlock{}, d); });
    const auto lists = fake->keyLists();
    // Guards the indexing of both lists below.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].keys, (std::vector<int32_t>{21, 22, 23}));  // three nodes, the fourth slot empty
    EXPECT_TRUE(lists[0].zeroed);
    // Combining the three header values with OR gives 0 only when each of them is 0, so one
    // comparison covers them all.
    EXPECT_EQ(lists[0].header[0] | lists[0].header[1] | lists[0].header[2], 0);
    EXPECT_TRUE(lists[1].keys.empty());
    // Checked when the test is compiled: a field or padding change that alters the node's size
    // stops the build instead of handing the SDK a differently sized node.
    static_assert(sizeof(resyscle_dnode) == 72, "the device's node is 72 bytes");
}

// Restore, delete and empty pass each report on with the request's number, on the worker, before the
// answer; empty takes its progress first and its completion second.
TEST_F(ExtrasCommands, RecycleProgressReachesTheCallerBeforeTheAnswer) {
    // Each report is status, done and total: one opening report with status 0, three with status 1
    // as done rises from 1 to 3, and a closing one with status 2. The same fake serves all three
    // operations, so each of them receives these five.
    fake->editExtras([](auto &e) {
        e.recycleReports = {{0, 0, 3}, {1, 1, 3}, {1, 2, 3}, {1, 3, 3}, {2, 3, 3}};
    });
    QVNasStorageService storage;
    using Op = std::function<QVNasRequestInfoPtr(QVNasTransportProgressBlock, QVNasCompletionBlock)>;
    // Gives the three operations one signature, progress before completion, so a single loop can
    // drive them and pair each with its command number.
    const std::vector<std::pair<int32_t, Op>> ops = {
        {202,
         [&](auto p, auto d) {
             return storage.qvNasRecycleRestoreFileList(keys({1, 2, 3}), p, d);
         }},
        {203,
         [&](auto p, auto d) {
             return storage.qvNasRecycleDeleteFileList(keys({1, 2, 3}), p, d);
         }},
        {204, [&](auto p, auto d) { return storage.qvNasRecycleEmpty(p, d); }},
    };
    for (const auto &[command, op] : ops) {
        SCOPED_TRACE(command);
        Progress progress;
        std::vector<int32_t> commands;
        // Guards commands, because the reports are delivered on a worker thread and not on the
        // thread that created the vector.
        std::mutex mu;
        // Starts at a value that five reports cannot produce, so an answer handler that did not
        // store its count cannot pass by accident.
        size_t seenAtAnswer = 99;
        auto a = std::make_shared<Answer>();
        // Declared before the call because the completion below captures it by reference to look
        // up its own number; it is filled only when op returns, so the answer must not run earlier
        // than that.
        QVNasRequestInfoPtr handle;
        handle = op(
            [&](const QVNasRequestInfoPtr &r, int32_t s, int64_t done, int64_t total) {
                {
                    // The lock covers just the push and is released before the report goes on to
                    // the recorder.
                    std::lock_guard<std::mutex> l(mu);
                    commands.push_back(r->clientCommand);
                }
                progress.block()(r, s, done, total);
            },
            [&, a](const QVNasResponseInfoPtr &r) {
                // Counts the reports before the answer is completed, so the value shows what had
                // arrived by then and not what trickled in while the test was waking up.
                seenAtAnswer = progress.of(handle->clientCommandSeq).size();
                a->completion()(r);
            });
        ASSERT_TRUE(a->wait());
        EXPECT_EQ(a->get()->clientCommand, command);
        EXPECT_EQ(a->calls, 1);
        // Looks the reports up by the request's sequence number; reports sent under another number
        // would be missing from the five expected.
        const auto calls = progress.of(handle->clientCommandSeq);
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(seenAtAnswer, 5u);
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_FALSE(calls[i].onMain);
        EXPECT_EQ(calls[0].status, 0);
        // Index 2 is the scripted report {1, 2, 3}, whose done value is 2.
        EXPECT_EQ(calls[2].done, 2);
        EXPECT_EQ(calls[4].status, 2);
        EXPECT_EQ(calls[4].total, 3);
        for (int32_t c : commands) EXPECT_EQ(c, command);
        // The fake keeps the calls of earlier operations too, so the last one recorded belongs to
        // the current request.
        const auto sdk = fake->calls().back();
        // Ties the two sides together: the number handed to the SDK as its first argument is the
        // one in the caller's handle.
        EXPECT_EQ(sdk.args[0], std::to_string(handle->clientCommandSeq));
    }
}

// The storage service hands back the broker's handle, numbered as the broker numbers its requests.
// The filter flag is not passed on: whatever it is, the SDK sees the request of the flagless listing.
TEST_F(ExtrasCommands, TheFilterFlagListingSendsTheFlaglessRequestWhateverTheFlag) {
    QVNasStorageService storage;
    const QVariantList types{1, 3};
    // Sends one listing through a new fake and returns the SDK arguments it led to. Both forms of
    // the listing must use command 134 in the handle and in the answer.
    auto argsOf = [&](const std::function<QVNasRequestInfoPtr(QVNasCompletionBlock)> &send) {
        fake = std::make_shared<FakeDeviceSdk>();
        bridge().setDeviceSdk(fake);
        auto a = std::make_shared<Answer>();
        const auto h = send(a->completion());
        EXPECT_TRUE(a->wait());
        EXPECT_EQ(h->clientCommand, 134);
        EXPECT_EQ(a->get()->clientCommand, 134);
        const auto calls = fake->callsOf("ppc_FileGetMutilTypeList");
        // Arguments are read only when exactly one call was made; otherwise the number of calls is
        // returned as text, so it appears in the comparison output.
        return calls.size() == 1 ? calls[0].args
                                 : std::vector<std::string>{"calls: " + std::to_string(calls.size())};
    };
    // The baseline uses the overload without the flag. The loop below passes the same values with
    // the flag inserted after the types.
    const auto flagless =
        argsOf([&](auto d) { return storage.qvNasGetFileMutilTypeListWithStartIndex(4, 20, types, 1, d); });
    // Tries both plain settings, a negative value and the two ends of the int32_t range; each must
    // produce arguments equal to the baseline.
    for (const int32_t flag :
         {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(argsOf([&](auto d) {
                      return storage.qvNasGetFileMutilTypeListWithStartIndex(4, 20, types, flag, 1, d);
                  }),
                  flagless);
    }
}

// Sends through two different services to show that they draw on one numbering.
TEST_F(ExtrasCommands, ServiceReturnsTheBrokersHandle) {
    QVNasStorageService storage;
    QVNasRecentService recent;
    // Read before anything is sent, since the expected numbers are counted from it. Another
    // request sent through the broker in between would shift them.
    const int32_t before = broker().lastSequenceNumber();
    auto a = std::make_shared<Answer>();
    const auto h =
        storage.qvNasGetFileMutilTypeListWithStartIndex(0, 10, QVariantList{1}, 1, 0, a->completion());
    ASSERT_TRUE(a->wait());
    EXPECT_EQ(h->clientCommand, 134);
    EXPECT_EQ(h->clientCommandSeq, before + 1);
    EXPECT_EQ(a->get()->clientCommand, 134);
    auto b = std::make_shared<Answer>();
    const auto r = recent.qvNasRecentSetRecordHideWithLogId(1, 2, 3, b->completion());
    ASSERT_TRUE(b->wait());
    EXPECT_EQ(r->clientCommand, 160);
    // The recent service continues where the storage service stopped: if the last number was 40,
    // the two handles carry 41 and 42.
    EXPECT_EQ(r->clientCommandSeq, before + 2);
}

}  // namespace
