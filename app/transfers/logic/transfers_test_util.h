// What the transfers' tests share: file entries, a signed-in account of a given code, and a task
// database of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <memory>

#include "model/QVFileInfo.h"
#include "session/QVSingletonData.h"
#include "transfers/logic/QVTaskDBMannager.h"

namespace transfertest {

inline QVFileInfoPtr entry(const QString &path, uint64_t size = 10, bool folder = false, int64_t userId = 0) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->size = size;
    f->date = 1'600'000'000;
    f->isFolder = folder;
    f->userId = userId;
    return f;
}

// A local folder at `path` that stands as a folder but cannot be opened or listed, for anyone: as root, a
// process's folder under /proc mounted there once the process has gone (root reads every mode-0 folder);
// else a folder of mode 0. Undone when it goes.
class UnreadableFolder {
  public:
    explicit UnreadableFolder(const QString &path) : m_path(path) {
        QDir().mkpath(path);
        const QByteArray p = QFile::encodeName(path);
        if (::geteuid() != 0) {
            if (::chmod(p.constData(), 0) != 0) m_why = QStringLiteral("chmod failed");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        const QByteArray proc = "/proc/" + QByteArray::number(child);
        m_mounted = child > 0 && ::mount(proc.constData(), p.constData(), nullptr, MS_BIND, nullptr) == 0;
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (!m_mounted) m_why = QStringLiteral("no bind mount here (root in a namespace of its own needed)");
    }
    ~UnreadableFolder() {
        const QByteArray p = QFile::encodeName(m_path);
        if (m_mounted) ::umount2(p.constData(), MNT_DETACH);
        ::chmod(p.constData(), 0700);
    }
    UnreadableFolder(const UnreadableFolder &) = delete;
    UnreadableFolder &operator=(const UnreadableFolder &) = delete;
    bool ok() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }

  private:
    QString m_path;
    bool m_mounted = false;
    QString m_why;
};

// A local file of `bytes` bytes, its folders made.
inline void touch(const QString &path, int bytes = 1) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

// Signs in (as far as the transfers look) with `code`; null code signs out.
inline void signInAs(const QString &code) {
    if (code.isNull()) {
        QVSingletonData::sharedManager().userInfo.reset();
        return;
    }
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(code);
    QVSingletonData::sharedManager().userInfo = user;
}

// A code no other database of this process uses (tests of one binary may run in one process).
inline QString freshCode(const char *what = "code") {
    static int n = 0;
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1-%2-%3")
        .arg(QString::fromLatin1(t ? t->name() : "none"), QString::fromLatin1(what))
        .arg(++n);
}

// A task database of the test's own, following a code the test may change.
struct OwnDatabase {
    QString code = freshCode();
    QVTaskDBMannager db{[this] { return code; }};
};

}  // namespace transfertest
