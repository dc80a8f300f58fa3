// The cloud stub as the tests start it: its banner is waited for however late it comes (a loaded machine
// starts the interpreter slowly), and a stub that ends without one is seen as such.
#include <gtest/gtest.h>

#include <QFile>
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
