/*
 * Checks how the shared session state reacts to tab changes, to a device being set, and to a full
 * reset. Because the tests work on the process-wide object, the fixture puts a fresh in-memory
 * secret store under it and resets it before each one. What the state should forget is read from
 * the object, and what should survive a reset is read back through the stored account record.
 */
#include "session/QVSingletonData.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "QVNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "session/QVAccessData.h"

namespace {

class SessionState : public ::testing::Test {
  protected:
    // The order counts: the store is swapped first so that what follows uses the in-memory one,
    // and the record is cleared last because a reset can itself save the account left by the
    // previous test.
    void SetUp() override {
        plat::SecretStore::setShared(std::make_shared<plat::InMemorySecretStore>());
        s.restoreSingletonData(true);
        QVAccessData::saveServiceUserInfo(nullptr);
    }
    void TearDown() override { plat::SecretStore::setShared(nullptr); }
    QVSingletonData &s = QVSingletonData::sharedManager();
};

TEST_F(SessionState, TabChangedOnlyOnChange) {
    int posts = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_com_qvNas_TabChanged, nullptr, [&](const plat::Notification &) { ++posts; });
    // The reset left the type at 0, which is this tab, so setting it is no change and posts
    // nothing.
    s.setSelectedType(QVSelectedTypeAllFiles);
    EXPECT_EQ(posts, 0);
    s.setSelectedType(QVSelectedTypeRecycleBin);
    s.setSelectedType(QVSelectedTypeRecycleBin);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(s.selectedType(), 4u);
}

// Gives the fields values other than their defaults first, so a field the reset forgets shows up
// as a failure.
TEST_F(SessionState, RestoreResetsEverySessionFieldAndKeepsTheAccountName) {
    auto dev = std::make_shared<QVNasDeviceInfo>();
    dev->ip = "192.168.1.5";
    s.userInfo = std::make_shared<QVUserInfo>();
    s.userInfo->areaCode = "86";
    s.userInfo->userName = "138";
    s.userInfo->setAuthorizationCode("code");
    s.userInfo->setRefreshToken("rt");
    s.userInfo->refreshExprect = 99;
    s.userInfo->setAccessToken("at");
    s.userInfo->accessExprect = 98;
    s.userInfo->setBindDeviceId("dev1");
    s.userInfo->nickName = "n";
    s.setCurrentConnectDeviceInfo(dev);
    // Setting the device fills in its authorization code from the user record and takes its
    // address as the public one.
    EXPECT_EQ(dev->device_authCode, "code");
    EXPECT_EQ(s.currentDevicePublicNetIp, "192.168.1.5");
    s.isConnectDevice = true;
    // 2^32 + 1: cut to 32 bits it would become 1, so the upload path check below also proves the
    // full width is kept.
    s.privateUserId = 4294967297LL;
    s.publicUserId = 2;
    s.qvDeviceOtaInfo = std::make_shared<QVNasDeviceOtaInfo>();
    s.searchKey = "q";
    s.currentPresentCtrlPathInfo = QVNasPathInfo::sharePath("/a", 2);
    s.qvRecycleInfo = std::make_shared<QVNasRecycleInfo>();
    s.isOpenHideSpace = true;
    s.isLoginHideSpace = true;
    s.qvHiddenSpaceInfo = std::make_shared<QVFileInfo>();
    s.searchRequestInfo = std::make_shared<QVNasRequestInfo>();
    s.setSelectedType(QVSelectedTypeHiddenSpace);
    EXPECT_EQ(s.uploadTargetPath()->userId, 4294967297LL);

    s.restoreSingletonData(true);
    EXPECT_EQ(s.currentDeviceInfo(), nullptr);
    EXPECT_TRUE(s.currentDevicePublicNetIp.isEmpty());
    EXPECT_FALSE(s.isConnectDevice);
    EXPECT_EQ(s.privateUserId, 0);
    EXPECT_EQ(s.publicUserId, 0);
    EXPECT_EQ(s.qvDeviceOtaInfo, nullptr);
    EXPECT_TRUE(s.searchKey.isEmpty());
    EXPECT_EQ(s.currentPresentCtrlPathInfo, nullptr);
    EXPECT_EQ(s.qvRecycleInfo, nullptr);
    EXPECT_FALSE(s.isOpenHideSpace);
    EXPECT_FALSE(s.isLoginHideSpace);
    EXPECT_EQ(s.qvHiddenSpaceInfo, nullptr);
    EXPECT_EQ(s.searchRequestInfo, nullptr);
    EXPECT_EQ(s.selectedType(), 0u);
    EXPECT_EQ(s.userInfo, nullptr);
    EXPECT_EQ(s.uploadTargetPath()->userId, 0);
    EXPECT_EQ(s.uploadTargetPath()->name, "Tessera");

    // Read from storage, since userInfo is null by now. Area code and user name remain; tokens,
    // expiry times, bound device and nickname must be gone.
    auto stored = QVAccessData::getServiceUserInfo();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->areaCode, "86");
    EXPECT_EQ(stored->userName, "138");
    EXPECT_EQ(stored->refreshToken(), "");
    EXPECT_EQ(stored->accessToken(), "");
    EXPECT_EQ(stored->refreshExprect, 0);
    EXPECT_EQ(stored->accessExprect, 0);
    EXPECT_EQ(stored->authorizationCode(), "");
    EXPECT_EQ(stored->bindDeviceId(), "");
    EXPECT_TRUE(stored->nickName.isEmpty());
}

// With no account in memory or in storage, the reset must not create an empty record.
TEST_F(SessionState, RestoreWithoutAccountWritesNoSettings) {
    s.restoreSingletonData(true);
    EXPECT_EQ(QVAccessData::getServiceUserInfo(), nullptr);
}

// A loopback address belongs to the local end of a tunnel, so the known public address must stay
// while the device still becomes the current one.
TEST_F(SessionState, TunnelAddressIsNotTakenAsThePublicOne) {
    s.currentDevicePublicNetIp = "10.0.0.2";
    auto dev = std::make_shared<QVNasDeviceInfo>();
    dev->ip = "127.0.0.1";
    s.setCurrentConnectDeviceInfo(dev);
    EXPECT_EQ(s.currentDevicePublicNetIp, "10.0.0.2");
    EXPECT_EQ(s.currentDeviceInfo(), dev);
}

}  // namespace
