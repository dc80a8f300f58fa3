// The cloud stub as the tests start it: its banner is waited for however late it comes (a loaded machine
// starts the interpreter slowly), and a stub that ends without one is seen as such.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "cloud/cloud_test_util.h"

namespace {

// PATH with a folder in front whose python3 runs `prelude` (a shell line) before the real interpreter.
class Interpreter {
  public:
    explicit Interpreter(const QByteArray &prelude) : m_path(qgetenv("PATH")) {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QFile f(m_dir.filePath(QStringLiteral("python3")));
        if (real.isEmpty() || !f.open(QIODevice::WriteOnly)) return;
        f.write("#!/bin/sh\n" + prelude + "\nexec " + real.toLocal8Bit() + " \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_path);
        m_ready = true;
    }
    ~Interpreter() { qputenv("PATH", m_path); }
    bool ready() const { return m_ready; }

  private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    bool m_ready = false;
};

}  // namespace

// Longer than any fixed wait the helper once had (20 s): the stub is still taken up once it speaks.
TEST(CloudStubStart, ABannerThatComesLateIsWaitedFor) {
    Interpreter slow("sleep 21");
    ASSERT_TRUE(slow.ready());
    fwtest::CloudStub stub;
    EXPECT_GT(stub.port(), 0);
}

TEST(CloudStubStart, AStubThatEndsWithoutABannerHasNoPort) {
    Interpreter ends("exit 3");
    ASSERT_TRUE(ends.ready());
    fwtest::CloudStub stub;
    EXPECT_EQ(stub.port(), 0);
}

namespace {

// The error code the stub answers for `path` (curl over its TLS, trusting the test root), or -1.
int answeredCode(const fwtest::CloudStub &stub, const char *path) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--cacert"),
                QStringLiteral(QV_TEST_CERT_DIR "/root.pem"), stub.base() + QString::fromLatin1(path)});
    if (!curl.waitForFinished(60000)) return -1;
    const QJsonValue code =
        QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value("error_code");
    return code.isDouble() ? code.toInt() : -1;
}

}  // namespace

// A test writes the fault script by truncating it and then writing: a request that comes in between finds
// the file empty or half written, and must not take that for "no faults" (a silent request then ended with
// the real answer, where the test had set a refusal).
TEST(CloudStubScript, AFileCaughtBetweenItsTruncationAndItsTextKeepsTheFaultsBefore) {
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) GTEST_SKIP() << "no curl program";
    fwtest::CloudStub stub;
    ASSERT_GT(stub.port(), 0);
    stub.script(QJsonObject{{"/nowhere", QJsonObject{{"error_code", 7}}}});
    ASSERT_EQ(answeredCode(stub, "/nowhere"), 7);
    const QByteArray written =
        QJsonDocument(QJsonObject{{"/nowhere", QJsonObject{{"error_code", 8}}}}).toJson();
    for (const QByteArray &caught : {QByteArray(), written.left(written.size() / 2)}) {
        QFile f(stub.scriptPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(caught);
        f.close();
        EXPECT_EQ(answeredCode(stub, "/nowhere"), 7) << "script caught as \"" << caught.constData() << "\"";
    }
    stub.script(QJsonObject{{"/nowhere", QJsonObject{{"error_code", 8}}}});
    EXPECT_EQ(answeredCode(stub, "/nowhere"), 8);
    stub.script(QJsonObject{});
    EXPECT_EQ(answeredCode(stub, "/nowhere"), 10002);  // no such endpoint: the faults are gone
}
