/*
 * Checks which parts of an account reach the settings file and which the secret store, and also
 * token expiry, log redaction and the defaults of the settings. The AccessData tests start from a
 * deleted suite file and an in-memory store that the fixture makes the shared one; the SecretStore
 * tests go through the real store, which falls back to files when no keyring answers. The sample
 * account marks its three secrets with one common word, so that a leak shows up in a plain text
 * search. The last test needs a live keyring and skips itself elsewhere.
 */
#include "session/QVAccessData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "tools/QVLogRedaction.h"
#include "tools/QVPrivateTools.h"

namespace {

// Each of the three secrets contains "secret", which the leak checks search for; the user name
// does not, as it may appear in the file and in the description. The quarter in refreshExprect is
// exact in binary, so the round trip can be compared with EXPECT_EQ and would show a loss of the
// fraction.
QVUserInfoPtr account() {
    auto u = std::make_shared<QVUserInfo>();
    u->areaCode = "86";
    u->userName = "13800000000";
    u->setRefreshToken("RT-secret-1");
    u->refreshExprect = 2000.25;
    u->setAccessToken("AT-secret-2");
    u->accessExprect = 1500;
    u->setAuthorizationCode("AUTH-secret-3");
    u->nickName = "nick";
    u->sequenceType = 4;
    return u;
}

// The clock counts milliseconds and the expiry seconds: at 999999 ms the time is 999.999, still
// before 1000, so the token is valid; at 1000000 ms it equals the expiry and the token is not.
TEST(UserInfo, TokenValidityEdgesOnTheFakeClock) {
    struct Case {
        int64_t nowMs;
        const char *token;
        double expiry;
        bool want;
    } cases[] = {
        {0, "t", 0, false},                                 // expiry 0, even at time 0
        {1000000, "t", 1000, false},                        // equal to now
        {999999, "t", 1000, true},   {0, "", 1000, false},  // empty token
        {0, "t", -5, false},
    };
    // Both tokens get the same text and expiry, so one table holds the two checks to the same
    // edges.
    for (const Case &c : cases) {
        plat::Clock::setFakeMs(c.nowMs);
        QVUserInfo u;
        u.setRefreshToken(c.token);
        u.refreshExprect = c.expiry;
        u.setAccessToken(c.token);
        u.accessExprect = c.expiry;
        EXPECT_EQ(u.judgeRefreshTokenIsEffective(), c.want) << c.nowMs << " " << c.expiry;
        EXPECT_EQ(u.judgeAccessTokenIsEffective(), c.want) << c.nowMs << " " << c.expiry;
    }
    // The fake time is set statically and would otherwise stay in force for the tests that follow.
    plat::Clock::clearFake();
}

// Archives the account itself, not the wrapper that QVAccessData uses, so here the secrets belong
// in the data and must come back.
TEST(UserInfo, ArchiveRoundTripAndRedactedDescription) {
    const auto u = account();
    const QByteArray data = plat::KeyedArchiver::archivedDataWithRootObject(*u);
    EXPECT_FALSE(data.contains("bindDeviceId"));  // empty fields are stored as none
    const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVUserInfo>(data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->refreshExprect, 2000.25);
    EXPECT_EQ(back->refreshToken(), "RT-secret-1");
    EXPECT_EQ(back->authorizationCode(), "AUTH-secret-3");
    EXPECT_EQ(back->bindDeviceId(), "");
    // A null QString also compares equal to "", so the line before cannot tell the two apart; a
    // field stored as none must come back empty but not null.
    EXPECT_FALSE(back->bindDeviceId().isNull());
    EXPECT_EQ(back->sequenceType, 4);
    const QString d = u->debugDescription();
    EXPECT_FALSE(d.contains("secret")) << qPrintable(d);
    EXPECT_TRUE(d.contains("13800000000"));
}

// The cases fix where a value ends and what counts as a key. An escaped quote does not end a JSON
// value, a number is replaced by a quoted "***", and a query value stops at "&" or a space. In the
// last case "akx" only begins like a key, "ak" stands as a value, and "kid" differs from "KID" in
// case, so the text stays whole.
TEST(Redaction, JsonKeysAndQueryParameters) {
    struct Case {
        const char *in, *want;
    } cases[] = {
        {R"({"refreshToken":"abc","x":1})", R"({"refreshToken":"***","x":1})"},
        {R"({"accessToken" : "a\"b", "ak":"k"})", R"({"accessToken" : "***", "ak":"***"})"},
        {R"({"password":12345})", R"({"password":"***"})"},
        {"http://h/1/a?KID=123&ssig=abcdefghij", "http://h/1/a?KID=***&ssig=***"},
        {"auth_code=xyz&name=ok", "auth_code=***&name=ok"},
        {"login password=hunter2 done", "login password=*** done"},
        {"kid=1&akx=2&{\"name\":\"ak\"}", "kid=1&akx=2&{\"name\":\"ak\"}"},  // other keys untouched
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVRedactLogText(QString::fromUtf8(c.in)), QString::fromUtf8(c.want)) << c.in;
}

// Googletest builds a new fixture for each test, so each gets an empty secret store. The file is
// deleted before a test rather than after it, which also clears what an earlier run left.
class AccessData : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile::remove(plat::Defaults::suitePath(QVAccessData::kSuiteName));
        plat::SecretStore::setShared(m_secrets);
    }
    void TearDown() override { plat::SecretStore::setShared(nullptr); }
    std::shared_ptr<plat::InMemorySecretStore> m_secrets = std::make_shared<plat::InMemorySecretStore>();
};

TEST_F(AccessData, DefaultsWhenNothingIsStored) {
    EXPECT_EQ(QVAccessData::getServiceUserInfo(), nullptr);
    EXPECT_FALSE(QVAccessData::getIsAutoLoginService());
    EXPECT_FALSE(QVAccessData::getIsRememberDownloadPath());
    EXPECT_EQ(QVAccessData::getDefaultDownloadPath(), plat::Paths::downloads());
    EXPECT_TRUE(QVAccessData::getFixedFileTagList().isEmpty());
    // An empty path is really stored, yet it reads as none, so the download folder comes back.
    QVAccessData::saveDefaultDownloadPath("");
    EXPECT_EQ(QVAccessData::getDefaultDownloadPath(), plat::Paths::downloads());
    QVAccessData::saveDefaultDownloadPath("/data/dl");
    EXPECT_EQ(QVAccessData::getDefaultDownloadPath(), "/data/dl");
    QVAccessData::saveIsAutoLoginService(true);
    QVAccessData::saveIsRememberDownloadPath(true);
    EXPECT_TRUE(QVAccessData::getIsAutoLoginService());
    EXPECT_TRUE(QVAccessData::getIsRememberDownloadPath());
}

TEST_F(AccessData, TagLists) {
    // Shows that the key is absent beforehand, so its presence further down can only come from the
    // read itself.
    EXPECT_FALSE(QVAccessData::getQvUserDefaults()->contains("QVDynamicTagList"));
    const QStringList first = QVAccessData::getDynamicFileTagList();
    EXPECT_EQ(first.size(), 8);
    EXPECT_EQ(first.first(), QStringLiteral("Landscape"));                         // stored localised
    EXPECT_TRUE(QVAccessData::getQvUserDefaults()->contains("QVDynamicTagList"));  // stored at the first read
    // An emptied list is a choice of the user: the eight defaults must not return.
    QVAccessData::saveDynamicFileTagList(QStringList{});
    EXPECT_TRUE(QVAccessData::getDynamicFileTagList().isEmpty());
    // Saving nullopt must not remove the key, or the next read would store the defaults again.
    QVAccessData::saveDynamicFileTagList(std::nullopt);
    EXPECT_TRUE(QVAccessData::getDynamicFileTagList().isEmpty());
    QVAccessData::saveFixedFileTagList(QStringList{"a", "b"});
    EXPECT_EQ(QVAccessData::getFixedFileTagList(), (QStringList{"a", "b"}));
    QVAccessData::saveFixedFileTagList(QStringList{});
    EXPECT_TRUE(QVAccessData::getFixedFileTagList().isEmpty());
}

TEST_F(AccessData, AccountWithoutSecretsInTheFile) {
    QVAccessData::saveServiceUserInfo(account());
    // saveServiceUserInfo does not sync the suite itself, and the test reads the file directly,
    // past QSettings.
    QVAccessData::getQvUserDefaults()->sync();
    QFile ini(plat::Defaults::suitePath(QVAccessData::kSuiteName));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The user name proves that the account was written; without it, the search for "secret" would
    // also succeed on an empty file.
    EXPECT_TRUE(text.contains("13800000000"));
    EXPECT_FALSE(text.contains("secret")) << text.constData();

    auto back = QVAccessData::getServiceUserInfo();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->refreshToken(), "RT-secret-1");
    EXPECT_EQ(back->accessToken(), "AT-secret-2");
    EXPECT_EQ(back->authorizationCode(), "AUTH-secret-3");
    EXPECT_EQ(back->refreshExprect, 2000.25);

    // A lost secret: the account comes back with invalid tokens, not an error.
    m_secrets->remove("QVNasServiceUserInfo");
    // The expiry still lies in the archive, so it is the empty token alone that must make the
    // account's sign-in invalid.
    back = QVAccessData::getServiceUserInfo();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->refreshToken(), "");
    EXPECT_FALSE(back->judgeRefreshTokenIsEffective());

    QVAccessData::saveServiceUserInfo(nullptr);
    EXPECT_FALSE(QVAccessData::getQvUserDefaults()->contains("QVNasServiceUserInfo"));
    EXPECT_EQ(QVAccessData::getServiceUserInfo(), nullptr);
}

// Without a keyring the sign-in goes to a file only when the user chose so, and then only the refresh
// token; a later "do not keep" takes it away.
TEST_F(AccessData, WithoutAKeyringOnlyTheRefreshTokenAndOnlyWhenChosen) {
    // Makes the in-memory store report that it has no keyring, which sends the saves down the
    // branch for files.
    m_secrets->setKeepsInKeyring(false);
    EXPECT_FALSE(QVAccessData::keyringAvailable());
    EXPECT_EQ(QVAccessData::getKeepSignInInFile(), std::nullopt);
    // Not asked yet: nothing secret is kept.
    QVAccessData::saveServiceUserInfo(account());
    EXPECT_EQ(m_secrets->load("QVNasServiceUserInfo"), std::nullopt);
    auto back = QVAccessData::getServiceUserInfo();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->userName, "13800000000");
    EXPECT_EQ(back->refreshToken(), "");
    // Kept in the file: the refresh token alone.
    QVAccessData::saveKeepSignInInFile(true);
    QVAccessData::saveServiceUserInfo(account());
    // Compares the whole text, so one more key in the object would fail the test, whatever it
    // held.
    EXPECT_EQ(m_secrets->load("QVNasServiceUserInfo"), QByteArray(R"({"refreshToken":"RT-secret-1"})"));
    back = QVAccessData::getServiceUserInfo();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->refreshToken(), "RT-secret-1");
    EXPECT_EQ(back->accessToken(), "");
    EXPECT_EQ(back->authorizationCode(), "");
    // Then not kept after all: it goes at once, and later saves keep nothing.
    QVAccessData::saveKeepSignInInFile(false);
    // Looked up before the next save, to show that the "no" itself removes the token.
    EXPECT_EQ(m_secrets->load("QVNasServiceUserInfo"), std::nullopt);
    QVAccessData::saveServiceUserInfo(account());
    EXPECT_EQ(m_secrets->load("QVNasServiceUserInfo"), std::nullopt);
    EXPECT_EQ(QVAccessData::getKeepSignInInFile(), false);
}

// In turn: text that is no JSON, an array in place of an object, another class's archive, and the
// right class with a "$v" that is not accepted. Each must read as no account, without an error.
TEST_F(AccessData, DamagedArchiveReadsAsNull) {
    for (const char *bad :
         {"{trunc", "[]", "{\"$class\":\"Other\",\"$v\":1}", "{\"$class\":\"QVUserInfo\",\"$v\":9}"}) {
        QVAccessData::getQvUserDefaults()->setValue("QVNasServiceUserInfo", QString::fromLatin1(bad));
        EXPECT_EQ(QVAccessData::getServiceUserInfo(), nullptr) << bad;
    }
}

// lstat reports on a symbolic link itself, not on its target. The mask drops the file type and
// keeps the permission bits with setuid, setgid and sticky, so an unexpected one of these also
// fails a comparison. If lstat fails, the zeroed struct gives 0, which matches none of the
// expected modes.
mode_t modeOf(const QString &path) {
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(SecretStore, KeyringWithoutSessionBusFallsBackToPrivateFiles) {
    // The tests run with DBUS_SESSION_BUS_ADDRESS=disabled: the keyring answers an error at once.
    plat::KeychainSecretStore store(QStringLiteral("qvnas-test"), 5000);
    ASSERT_TRUE(store.save("tok", "value-1"));
    EXPECT_TRUE(store.usingFileFallback());
    EXPECT_EQ(store.load("tok"), QByteArray("value-1"));
    // A separate file store with the default folder finds the path the fallback wrote to, so the
    // modes are read from the real file.
    plat::FileSecretStore files;
    const QString path = files.pathForKey("tok");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700u);
    EXPECT_TRUE(store.remove("tok"));
    EXPECT_EQ(store.load("tok"), std::nullopt);
    // Removing a key that was never stored counts as success.
    EXPECT_TRUE(store.remove("never"));
}

// The process's own store where no keyring answers: the file the user agreed to holds the refresh token and
// nothing else, readable by the user alone.
TEST(SecretStore, TheFileTheUserAgreedToHoldsOnlyTheRefreshToken) {
    // This test runs without the AccessData fixture, so it deletes the suite file and sets the
    // shared store itself, and undoes both at the end. The secret file lies in a temporary folder
    // that goes with the test.
    QFile::remove(plat::Defaults::suitePath(QVAccessData::kSuiteName));
    QTemporaryDir dir;
    auto store = std::make_shared<plat::KeychainSecretStore>(QStringLiteral("qvnas-test"), 5000, dir.path());
    // Must come before the first QVAccessData call, which would otherwise ask a different store.
    plat::SecretStore::setShared(store);
    EXPECT_FALSE(QVAccessData::keyringAvailable());  // the tests run without a session bus
    QVAccessData::saveKeepSignInInFile(true);
    QVAccessData::saveServiceUserInfo(account());
    QFile file(plat::FileSecretStore(dir.path()).pathForKey("QVNasServiceUserInfo"));
    // The file the keyring question names is this one.
    EXPECT_EQ(QVAccessData::signInFile(), file.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, QByteArray(R"({"refreshToken":"RT-secret-1"})"));
    EXPECT_FALSE(bytes.contains("AT-secret-2"));
    EXPECT_FALSE(bytes.contains("AUTH-secret-3"));
    EXPECT_EQ(modeOf(file.fileName()), 0600u);
    // The file must go with the choice, without another save of the account.
    QVAccessData::saveKeepSignInInFile(false);
    EXPECT_FALSE(QFile::exists(file.fileName()));
    plat::SecretStore::setShared(nullptr);
    QFile::remove(plat::Defaults::suitePath(QVAccessData::kSuiteName));
}

}  // namespace

namespace {

// Run by the ctest app_keyring_secret_store, inside dbus-run-session with an unlocked keyring.
TEST(Keyring, TokensGoToTheUnlockedKeyring) {
    // The environment variable marks the session that has a keyring; in an ordinary run the store
    // would fall back to files and the checks below would fail.
    if (qEnvironmentVariableIsEmpty("QV_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the keyring session (ctest app_keyring_secret_store)";
    plat::KeychainSecretStore store(QStringLiteral("qvnas-keyring-test"), 5000);
    ASSERT_TRUE(store.save("QVNasServiceUserInfo", "{\"accessToken\":\"k1\"}"));
    EXPECT_FALSE(store.usingFileFallback());
    EXPECT_EQ(store.load("QVNasServiceUserInfo"), QByteArray("{\"accessToken\":\"k1\"}"));
    // Looks where the fallback would have written, so a token that went to both places is noticed.
    EXPECT_FALSE(QFile::exists(plat::FileSecretStore().pathForKey("QVNasServiceUserInfo")));
    EXPECT_TRUE(store.remove("QVNasServiceUserInfo"));
    EXPECT_EQ(store.load("QVNasServiceUserInfo"), std::nullopt);
    // Asked again at the end: neither the load nor the remove made the store change over to files.
    EXPECT_FALSE(store.usingFileFallback());
}

}  // namespace
