// The update check against the loopback HTTPS stub with the build's test CA.
#include "updater/QVUpdaterWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "appkit/Workspace.h"
#include "testing/FakeHttpServer.h"
#include "testing/app_test_util.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

// The build passes the certificate folder as a macro. Users append "/name", so it carries no
// trailing slash.
const QString kCerts = QStringLiteral(QV_TEST_CERT_DIR);

// The surroundings of one check: a stub server, the settings that point at it and the addresses
// the window tried to open. The window gets them through process-wide hooks that refer to this
// object, so it has to outlive the windows it makes. Tests still change `settings` between
// construction and run().
struct Check {
    FakeHttpServer stub{kCerts + "/server-chain.pem", kCerts + "/server.key"};
    QVUpdaterViewController::Settings settings;
    QList<QUrl> opened;
    Check() {
        // The stub has to be listening before its base URL is read, since the port in that URL
        // belongs to the running server.
        EXPECT_TRUE(stub.start());
        settings.host = QUrl(stub.baseUrl());
        settings.tls.addCaCertificates(kCerts + "/root.pem");
        // Well below the default of 15 s, so that a missing answer ends the test soon.
        settings.timeoutMs = 2000;
        QVUpdaterViewController::setSettingsForTests(&settings);
        // Records the address instead of handing it to the system, and reports success.
        appkit::Workspace::setOpenerForTests([this](const QUrl &u) {
            opened << u;
            return true;
        });
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    }
    // Both hooks refer to this object, so they are taken back here; otherwise the next window
    // would reach into a destroyed one.
    ~Check() {
        QVUpdaterViewController::setSettingsForTests(nullptr);
        appkit::Workspace::setOpenerForTests({});
    }
    // A window that has asked and shown its answer.
    std::unique_ptr<QVUpdaterWindowController> run() {
        // The answer can arrive only once events are processed, so right after construction the
        // window must still be checking. Replies have to be queued on the stub before this call.
        auto w = std::make_unique<QVUpdaterWindowController>();
        EXPECT_EQ(w->contentViewController()->shownView(), QVUpdaterViewController::ViewChecking);
        EXPECT_TRUE(spinUntil([&] {
            return w->contentViewController()->shownView() != QVUpdaterViewController::ViewChecking;
        }));
        return w;
    }
};

// `versionInfo` is pasted in unquoted, so it must itself be valid JSON. Status 1 is what makes
// parse() read it.
QByteArray newVersion(const QByteArray &versionInfo) {
    return R"({"code":0,"data":{"status":1,"versionInfo":)" + versionInfo + "}}";
}

// The reply names version 9.9 although its status is 0: parse() returns before it reads
// versionInfo, so the label has to show the running 1.0.0.
TEST(UpdateCheck, NoNewVersionShowsTheRunningVersion) {
    Check c;
    c.stub.replies << FakeHttpReply{200, R"({"data":{"status":0,"versionInfo":{"version":"9.9"}}})"};
    auto w = c.run();
    EXPECT_EQ(w->contentViewController()->shownView(), QVUpdaterViewController::ViewNoNewVersion);
    EXPECT_EQ(w->contentViewController()->nowVersionLabel->text(), "Version : 1.0.0");
    ASSERT_EQ(c.stub.requests.size(), 1);
    // The request line alone, up to the first CRLF. The parentheses of the product id must arrive
    // unencoded.
    const QByteArray line = c.stub.requests[0].left(c.stub.requests[0].indexOf("\r\n"));
    EXPECT_EQ(line, "GET /ota/latestVersion?productId=NAS-Mac(C.01)&version=1.0.0&language=" +
                        QVPrivateTools::getCurrentLanguage().toLatin1() + " HTTP/1.1");
}

// Missing fields keep the defaults of QVUpdateReply: the second row has neither size nor
// description and gives 0 and "-", the third lacks the version too. The first row has two notes,
// of which the first is shown.
TEST(UpdateCheck, NewVersionShowsVersionSizeAndFirstNote) {
    const struct {
        QByteArray info;
        const char *version;
        int64_t size;
        const char *note;
    } cases[] = {
        {R"({"version":"2.1.0","size":52428800,"description":[{"description":"Faster uploads"},{"description":"x"}],"url":"https://HOST/a.dmg"})",
         "2.1.0", 52428800, "Faster uploads"},
        {R"({"version":"2.2.0","url":"https://HOST/a.dmg"})", "2.2.0", 0, "-"},
        {R"({})", "-", 0, "-"},
    };
    for (const auto &k : cases) {
        // A new stub for each row, so the port can differ; HOST is filled in afterwards with host
        // and port together.
        Check c;
        QByteArray info = k.info;
        info.replace("HOST", c.settings.host.authority().toLatin1());
        c.stub.replies << FakeHttpReply{200, newVersion(info)};
        auto w = c.run();
        QVUpdaterViewController *vc = w->contentViewController();
        ASSERT_EQ(vc->shownView(), QVUpdaterViewController::ViewNewVersion) << k.version;
        EXPECT_EQ(vc->haveNewVersionLabel->text(),
                  QStringLiteral("Version %1 is available").arg(QString::fromUtf8(k.version)));
        EXPECT_EQ(vc->haveNewSizeLabel->text(), "Size: " + QVPrivateTools::formattedFileSize(k.size));
        EXPECT_EQ(vc->haveNewDescriptionLabel->text(), k.note);
    }
}

// A blank becomes %20, while an existing %20 stays and does not turn into %2520. Plain http,
// another host, a file address and an empty one all still show the new version, but with the
// button disabled and nothing opened.
TEST(UpdateCheck, TheDownloadAddressIsEncodedOnceAndOnlyHttpsOnTheUpdateHost) {
    const struct {
        const char *url;     // HOST: the stub's host and port
        const char *opened;  // "" nothing
    } cases[] = {
        {"https://HOST/downloads/Tessera 2.1.dmg", "https://HOST/downloads/Tessera%202.1.dmg"},
        {"https://HOST/downloads/Tessera%202.1.dmg", "https://HOST/downloads/Tessera%202.1.dmg"},
        {"http://HOST/downloads/a.dmg", ""},
        {"https://elsewhere.example/a.dmg", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const auto &k : cases) {
        Check c;
        const QByteArray host = c.settings.host.authority().toLatin1();
        QByteArray url = k.url;
        url.replace("HOST", host);
        c.stub.replies << FakeHttpReply{200, newVersion(R"({"version":"2","url":")" + url + R"("})")};
        auto w = c.run();
        QVUpdaterViewController *vc = w->contentViewController();
        ASSERT_EQ(vc->shownView(), QVUpdaterViewController::ViewNewVersion);
        QString expected = QString::fromLatin1(k.opened);
        expected.replace("HOST", QString::fromLatin1(host));
        EXPECT_EQ(vc->downloadButton->isEnabled(), !expected.isEmpty()) << k.url;
        // Called directly because a disabled button would swallow a click: the method itself has
        // to refuse too.
        vc->startDownNewVersionApp();
        if (expected.isEmpty()) {
            EXPECT_TRUE(c.opened.isEmpty()) << k.url;
        } else {
            ASSERT_EQ(c.opened.size(), 1) << k.url;
            EXPECT_EQ(QString::fromLatin1(c.opened[0].toEncoded()), expected);
        }
    }
}

// The 404 row carries a body that would otherwise announce a new version, which proves that the
// HTTP status is judged before the content.
TEST(UpdateCheck, EveryFailureShowsCheckFailed) {
    const struct {
        const char *what;
        FakeHttpReply reply;
        bool refuse;
    } cases[] = {
        {"404", FakeHttpReply{404, R"({"data":{"status":1}})"}, false},
        {"500", FakeHttpReply{500, {}}, false},
        {"empty", FakeHttpReply{200, {}}, false},
        {"not JSON", FakeHttpReply{200, "<html>busy</html>"}, false},
        {"no data", FakeHttpReply{200, R"({"code":0})"}, false},
        {"reset", FakeHttpReply{200, {}, true}, false},
        {"time-out", FakeHttpReply{200, {}, false, true}, false},
        {"refused", FakeHttpReply{}, true},
    };
    for (const auto &k : cases) {
        Check c;
        c.settings.timeoutMs = 300;  // the stub never answers the time-out case
        if (k.refuse) {
            // The port is set while the stub still listens; closing it then leaves an address
            // where nobody accepts the connection.
            c.settings.host.setPort(c.stub.serverPort());
            c.stub.close();
        } else {
            c.stub.replies << k.reply;
        }
        auto w = c.run();
        EXPECT_EQ(w->contentViewController()->shownView(), QVUpdaterViewController::ViewCheckFailed)
            << k.what;
    }
}

// The environment variable goes before the stored setting. Just the scheme is replaced, so port
// 8443 stays. Once the variable is gone the host depends on the settings, hence the scheme alone
// is compared.
TEST(UpdateCheck, PlainHttpHostsAreAskedOverHttps) {
    qputenv("QV_UPDATE_HOST", "http://updates.example:8443");
    EXPECT_EQ(QVUpdateCheck::updateHost().toString(), "https://updates.example:8443");
    qunsetenv("QV_UPDATE_HOST");
    EXPECT_EQ(QVUpdateCheck::updateHost().scheme(), "https");
}

}  // namespace
