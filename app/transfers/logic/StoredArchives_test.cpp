// The archives the task database and the settings hold, as this program has written them: each reads back
// into its fields and is written again byte for byte, so that an older database or settings file opens and
// what is stored again stays the same.
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>

#include "model/QVFileInfo.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "model/QVUserInfo.h"
#include "platform/KeyedArchiver.h"
#include "transfers/logic/QVTaskInfo.h"

namespace {

// The caller names the type to read, and the tests treat a null result as an archive that could
// not be read. Both tests go through this helper, so the rewriting test and the field-by-field
// test use the same decoding path.
template <typename T>
std::shared_ptr<T> read(const QByteArray &stored) {
    return plat::KeyedUnarchiver::unarchiveObjectWithData<T>(stored);
}

// Reads the bytes into a T and encodes that object again. The result can equal the input only if
// each stored key was taken into a field and written back in the same form.
template <typename T>
QByteArray rewritten(const QByteArray &stored) {
    const auto object = read<T>(stored);
    // An archive that does not read gives a marker text instead of a null dereference. The marker
    // equals no stored archive, so the comparison fails and prints the cause.
    return object ? plat::KeyedArchiver::archivedDataWithRootObject(*object) : QByteArray("(not read)");
}

// The account as the settings file keeps it: without the tokens and the authorisation code.
struct UserWithoutSecrets {
    // The wrapper has to carry the account's own class name: the expected settings text has
    // QVUserInfo under $class, and reading it back asks for that type.
    static constexpr const char kClassName[] = "QVUserInfo";
    // Held by reference, so the account must outlive the wrapper. Here the wrapper is a temporary
    // that lasts only for the archiving call.
    const QVUserInfo &u;
    // The false leaves out accessToken, authorizationCode and refreshToken; the other keys stay as
    // in the full archive.
    void encodeWithCoder(plat::KeyedArchiver &a) const { u.encode(a, false); }
};

QByteArray rewrittenWithoutSecrets(const QByteArray &stored) {
    const auto user = read<QVUserInfo>(stored);
    return user ? plat::KeyedArchiver::archivedDataWithRootObject(UserWithoutSecrets{*user}) : "(not read)";
}

// These constants stand for data already on users' disks. If an encoder change makes one fail,
// editing the text to match would hide that existing files no longer round-trip. Keys are in byte
// order, so "$class" comes first and "task_id" follows "taskUserType". The size here, 5000000000,
// is above 4294967295 and would not survive a 32-bit field.
const QByteArray kDeviceEntry =
    R"({"$class":"QVNasFileInfo","$v":1,"attrState":true,"count":3,"date":1700000000,"fileTagList":["work","red"],)"
    R"("isFolder":false,"name":"Report 2023.pdf","path":"/Documents/Report 2023.pdf","size":5000000000,)"
    R"("userId":1001})";
const QByteArray kFileWithTexts =
    R"({"$class":"QVFileInfo","$v":1,"attrState":false,"cacheName":"c0ffee","count":0,"create_time":"2023-07-22",)"
    R"("date":1690000000,"default_imageName":"file_image","fileTagList":["trip"],"isFolder":false,)"
    R"("modify_time":"2023-07-22 05:46","name":"IMG_0001.jpg","path":"/Photos/IMG_0001.jpg","size":2048,)"
    R"("sizeStr":"2 KB","thumbnail_path":"/cache/t/IMG_0001.jpg","type":3,"userId":1002,"uuid":"9f2c"})";
// The optional texts have no keys at all, while the empty tag list is still written as []. kTask
// embeds these exact bytes, so a change here needs its Base64 made anew.
const QByteArray kPlainFile =
    R"({"$class":"QVFileInfo","$v":1,"attrState":false,"count":0,"date":1,"fileTagList":[],"isFolder":false,)"
    R"("name":"a.txt","path":"/a.txt","size":7,"type":1,"userId":0})";
const QByteArray kDevice =
    R"({"$class":"QVNasDeviceInfo","$v":1,"dev_name":"NAS-Home","device_bindCode":"B77","device_id":"D123",)"
    R"("device_nick_name":"Living room","device_p2p_uuid":"P2P-9","device_shortMac":"445566","device_type":"T2",)"
    R"("ip":"192.168.1.20","mac":"00:11:22:33:44:55","online":true})";
// The bucket id is 2^32 + 1: cut to 32 bits it would come back as 1.
const QByteArray kPath =
    R"({"$class":"QVNasPathInfo","$v":1,"operateBucketId":4294967297,"operatePath":"/Music"})";
const QByteArray kFolder =
    R"({"$class":"QVTaskFolderInfo","$v":1,"alreadySize":2345,"attrState":false,"count":12,"date":1680000000,)"
    R"("fileTagList":[],"freeCount":9,"isFolder":true,"isInsertDatabase":true,"isScanProcess":true,"name":"album",)"
    R"("path":"/album","size":0,"taskId":42,"taskSize":123456,"userId":1001})";
// The task of an upload of kPlainFile, which serializationData holds as Base64.
const QByteArray kTask =
    R"({"$class":"QVTaskInfo","$v":1,"serializationData":"eyIkY2xhc3MiOiJRVkZpbGVJbmZvIiwiJHYiOjEsImF0dHJTdGF0ZSI6)"
    R"(ZmFsc2UsImNvdW50IjowLCJkYXRlIjoxLCJmaWxlVGFnTGlzdCI6W10sImlzRm9sZGVyIjpmYWxzZSwibmFtZSI6ImEudHh0IiwicGF0aCI6Ii)"
    R"(9hLnR4dCIsInNpemUiOjcsInR5cGUiOjEsInVzZXJJZCI6MH0=","taskErrorCode":4001,"taskFileType":0,)"
    R"("taskFinishDate":1700000123,"taskProgress":0.5,"taskStatus":6,"taskTargetPath":"/Uploads","taskType":1,)"
    R"("taskUserType":1,"task_id":7})";
// One expiry is whole and the other ends in .5, so both ways of writing a number are covered: no
// decimal point for the first, the fraction kept for the second.
const QByteArray kUser =
    R"({"$class":"QVUserInfo","$v":1,"accessExprect":1700003600,"accessToken":"at-1","areaCode":"+86",)"
    R"("authorizationCode":"ac-1","bindDeviceId":"D123","bindDeviceName":"NAS-Home","bindDeviceType":"T2",)"
    R"("device_p2p_uuid":"P2P-9","nickName":"Lan","refreshExprect":1800000000.5,"refreshToken":"rt-1",)"
    R"("selectTabbarIndex":1,"sequenceType":2,"serviceUserId":"S-1","userName":"13800000000"})";
// The account of kUser less its three secret keys, with the remaining values unchanged.
const QByteArray kUserInSettings =
    R"({"$class":"QVUserInfo","$v":1,"accessExprect":1700003600,"areaCode":"+86","bindDeviceId":"D123",)"
    R"("bindDeviceName":"NAS-Home","bindDeviceType":"T2","device_p2p_uuid":"P2P-9","nickName":"Lan",)"
    R"("refreshExprect":1800000000.5,"selectTabbarIndex":1,"sequenceType":2,"serviceUserId":"S-1",)"
    R"("userName":"13800000000"})";
// Empty texts are not stored.
const QByteArray kSparseUserInSettings =
    R"({"$class":"QVUserInfo","$v":1,"accessExprect":0,"refreshExprect":0,"selectTabbarIndex":0,"sequenceType":0,)"
    R"("userName":"13800000001"})";

}  // namespace

// Comparing bytes catches a dropped or added key, a changed order and a changed number format. It
// cannot catch two fields swapped alike in reading and writing; the next test covers that.
TEST(StoredArchives, ReadBackAndWrittenAgainByteForByte) {
    struct Case {
        const char *what;
        const QByteArray &stored;
        // One signature lets the template instances and the function without secrets share the
        // table.
        std::function<QByteArray(const QByteArray &)> rewrite;
    };
    const Case cases[] = {
        {"a device entry", kDeviceEntry, rewritten<QVNasFileInfo>},
        {"a file entry with its texts", kFileWithTexts, rewritten<QVFileInfo>},
        {"a file entry without texts", kPlainFile, rewritten<QVFileInfo>},
        {"a device", kDevice, rewritten<QVNasDeviceInfo>},
        {"a path", kPath, rewritten<QVNasPathInfo>},
        {"a folder task's item", kFolder, rewritten<QVTaskFolderInfo>},
        {"a task", kTask, rewritten<QVTaskInfo>},
        {"an account with its secrets", kUser, rewritten<QVUserInfo>},
        {"an account in the settings", kUserInSettings, rewrittenWithoutSecrets},
        {"an account with empty texts in the settings", kSparseUserInSettings, rewrittenWithoutSecrets},
    };
    for (const Case &c : cases) {
        // The cases share one expectation, so the trace tells which archive failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rewrite(c.stored), c.stored);
    }
}

// Checks values against literals, independently of the encoder. Each ASSERT_TRUE stops the test
// before a null object is dereferenced.
TEST(StoredArchives, EachFieldReadsBackFromItsKey) {
    const auto entry = read<QVNasFileInfo>(kDeviceEntry);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 5000000000ULL);
    EXPECT_EQ(entry->date, 1700000000ULL);
    EXPECT_EQ(entry->name, "Report 2023.pdf");
    EXPECT_EQ(entry->path, "/Documents/Report 2023.pdf");
    EXPECT_EQ(entry->count, 3U);
    EXPECT_TRUE(entry->attrState);
    EXPECT_EQ(entry->userId, 1001);
    EXPECT_EQ(entry->fileTagList, QStringList({"work", "red"}));

    const auto file = read<QVFileInfo>(kFileWithTexts);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, 3);
    EXPECT_EQ(file->uuid, "9f2c");
    EXPECT_EQ(file->default_imageName(), "file_image");
    EXPECT_EQ(file->thumbnail_path(), "/cache/t/IMG_0001.jpg");
    EXPECT_EQ(file->cacheNameIfSet(), QString("c0ffee"));
    EXPECT_EQ(file->create_time(), "2023-07-22");
    EXPECT_EQ(file->modify_time(), "2023-07-22 05:46");
    EXPECT_EQ(file->sizeStr(), "2 KB");
    const auto plain = read<QVFileInfo>(kPlainFile);
    ASSERT_TRUE(plain);
    // An absent key must stay distinguishable from a stored text, which is why this expects
    // nullopt and not an empty string.
    EXPECT_EQ(plain->cacheNameIfSet(), std::nullopt) << "a text not stored is not set";

    const auto device = read<QVNasDeviceInfo>(kDevice);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->ip, "192.168.1.20");
    EXPECT_EQ(device->device_nick_name, "Living room");
    EXPECT_EQ(device->device_shortMac(), QString("445566"));
    EXPECT_TRUE(device->online);
    EXPECT_EQ(device->device_bindCode, "B77");

    const auto path = read<QVNasPathInfo>(kPath);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->operateBucketId, 4294967297LL);
    EXPECT_EQ(path->operatePath, "/Music");

    const auto folder = read<QVTaskFolderInfo>(kFolder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->taskId, 42);
    EXPECT_EQ(folder->name, "album");
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->freeCount, 9);
    EXPECT_EQ(folder->taskSize, 123456);
    EXPECT_EQ(folder->alreadySize, 2345);
    EXPECT_TRUE(folder->isInsertDatabase);
    EXPECT_TRUE(folder->isScanProcess);

    const auto task = read<QVTaskInfo>(kTask);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->task_id, 7);
    // The field holds the decoded bytes, not the Base64 text that the JSON carries.
    EXPECT_EQ(task->serializationData, kPlainFile);
    EXPECT_EQ(task->taskType, 1);
    EXPECT_EQ(task->taskStatus, 6);
    EXPECT_EQ(task->taskErrorCode, 4001);
    // 0.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(task->taskProgress, 0.5);
    EXPECT_EQ(task->taskFinishDate, 1700000123);
    EXPECT_EQ(task->taskTargetPath(), "/Uploads");

    const auto user = read<QVUserInfo>(kUser);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->refreshToken(), "rt-1");
    EXPECT_EQ(user->accessToken(), "at-1");
    EXPECT_EQ(user->authorizationCode(), "ac-1");
    // Needs a double: a float would round this to 1800000000 and lose the half second.
    EXPECT_EQ(user->refreshExprect, 1800000000.5);
    EXPECT_EQ(user->bindDeviceType(), "T2");
    EXPECT_EQ(user->sequenceType, 2);
    const auto settings = read<QVUserInfo>(kUserInSettings);
    ASSERT_TRUE(settings);
    // A missing token key is no read error; the account still loads and the token reads as empty.
    EXPECT_EQ(settings->refreshToken(), "") << "the settings hold no token";
    EXPECT_EQ(settings->nickName, "Lan");
}
