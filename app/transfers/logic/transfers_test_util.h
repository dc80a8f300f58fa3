// What the transfers' tests share: file entries, a signed-in account of a given code, and a task
// database of the test's own.
#pragma once

#include <gtest/gtest.h>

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
