// A device that lists crafted names ("..", "a/b", "x\\y", a control character, an over-long name) to a
// folder download: the real scheduler, framework and SDK against the emulator in this process on
// 127.0.0.2, in a network namespace of the test's own (ctest runs it through scripts/netns-run as
// app_transfer_crafted_names_e2e). Nothing may be made or written outside the chosen folder; the task
// fails with the crafted entries among its failed files, and every well-named file arrives whole. Also two
// real names whose downloads' side files share their names.
#include <unistd.h>

#include <QDirIterator>
#include <chrono>
#include <thread>

#include "taken_names_table.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportDownloadManage.h"
#include "transfers/logic/transfer_queue_e2e_util.h"

using namespace transfertest;
using namespace queuee2e;

namespace {

class CraftedNamesEndToEnd : public QueueOnEmulator {
  protected:
    // Every entry below `dir` (folders with a trailing "/"), links not followed.
    static QStringList treeOf(const QString &dir) {
        QStringList out;
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            out << QDir(dir).relativeFilePath(p) +
                       (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? "/" : "");
        }
        out.sort();
        return out;
    }
    void craft(const std::map<std::string, std::vector<qvemu::Faults::CraftedEntry>> &entries) {
        qvemu::Faults f = device->dev.faults();
        f.crafted_entries = entries;
        device->dev.set_faults(f);
    }
};

const std::string kLong(300, 'n');

}  // namespace

TEST_F(CraftedNamesEndToEnd, CraftedNamesFailTheirEntriesAndNothingLandsOutsideTheTarget) {
    // Good names sort before, between and after the crafted ones; one level deeper too.
    const QStringList good = {"a.txt", "m.txt", "z.txt", "sub/inner.txt"};
    int seed = 0;
    for (const QString &n : good) {
        ++seed;
        writeRandom(devicePath("/share/dl/" + n), 2000 + 313 * seed, seed);
    }
    // What a ".." folder would reach on the device, and what a careless client would then fetch.
    writeRandom(devicePath("/share/bait.txt"), 77, 50);
    craft({{"/share/dl",
            {{"..", true},
             {"a/b"},
             {"x\\y"},
             {"\x01"
              "ctl"},
             {kLong}}},
           {"/share/dl/sub", {{".."}, {"sub\x1b[2J"}}}});

    const auto tasks = queue({deviceEntry("/share/dl", true)}, 2, local() + "/target");
    ASSERT_EQ(tasks.size(), 1);
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail); }, 60000))
        << "status " << tasks[0]->taskStatus;

    // The good files, whole; nothing else anywhere in the test's local tree.
    for (const QString &n : good) expectSame(devicePath("/share/dl/" + n), local() + "/target/dl/" + n);
    EXPECT_EQ(treeOf(local()), (QStringList{"target/", "target/dl/", "target/dl/a.txt", "target/dl/m.txt",
                                            "target/dl/sub/", "target/dl/sub/inner.txt", "target/dl/z.txt"}));
    // No crafted path was asked for (the emulator also records one as a violation, checked at tear-down).
    for (const QString &s : sentPaths()) {
        EXPECT_FALSE(s.contains("..") || s.contains("a/b") || s.contains('\\') || s.contains(QChar(1)) ||
                     s.contains(QChar(0x1b)) || s.contains("bait"))
            << s.toStdString();
    }

    // Each crafted entry is a failed file with the code, and the user reads why.
    QStringList failedNames;
    for (const auto &e : failedFilesOf(tasks[0])) {
        EXPECT_EQ(e.errorCode, -4) << e.fileInfo->path.toStdString();
        failedNames << e.fileInfo->name;
    }
    failedNames.sort();
    // The listing leaves out names beginning with "." (hidden ones), so the two ".." never reach the scan
    // (its own tests give it one); the rest do.
    QStringList expected = {"a/b", "x\\y", QStringLiteral("\x01") + "ctl", QStringLiteral("sub\x1b[2J"),
                            QString::fromStdString(kLong)};
    expected.sort();
    EXPECT_EQ(failedNames, expected);
    EXPECT_EQ(QVPrivateTools::getErrorMessage(-4), QStringLiteral("Name not allowed here"));

    // A retry tries the crafted entries alone, fails them again and still writes nothing.
    const auto sentBefore = sentPaths().size();
    m().startSingleTransportTask(tasks[0]);
    ASSERT_TRUE(settle(m()));  // the retry has left the failed state on main's rows (or ended again)
    ASSERT_TRUE(
        spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail) && onePerDirection(); }, 60000));
    EXPECT_EQ(sentPaths().size(), sentBefore);
    EXPECT_EQ(failedFilesOf(tasks[0]).size(), expected.size());
    EXPECT_EQ(treeOf(local()).size(), 7);
}

TEST_F(CraftedNamesEndToEnd, ALinkPlantedInTheTargetBeforeARetryFailsTheFileAndNothingIsWrittenThroughIt) {
    writeRandom(devicePath("/share/dl/a.txt"), 100, 1);
    writeRandom(devicePath("/share/dl/sub/b.txt"), 100, 2);
    failDownload("/share/dl/sub/b.txt", Fault::JsonError);
    const auto tasks = queue({deviceEntry("/share/dl", true)}, 2, local() + "/target");
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail); }, 60000));
    expectSame(devicePath("/share/dl/a.txt"), local() + "/target/dl/a.txt");

    // Before the retry, the folder that receives the failed file becomes a link to elsewhere.
    clearFaults();
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(local() + "/target/dl/sub").removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(local() + "/target/dl/sub").constData()),
              0);
    const auto sentBefore = sentPaths().size();
    m().startSingleTransportTask(tasks[0]);
    ASSERT_TRUE(settle(m()));  // the retry has left the failed state on main's rows (or ended again)
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail); }, 60000));
    const QList<QVFolderTaskFileEntry> failed = failedFilesOf(tasks[0]);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].errorCode, -5);
    EXPECT_EQ(sentPaths().size(), sentBefore);  // not asked for again
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(CraftedNamesEndToEnd, ALinkPlantedAsAFilesTargetOrSideFileBeforeARetryFailsTheFileAndNothingIsSent) {
    // The checks of a file's own names run on the worker that makes the exchange: a link where the file
    // or its side file goes is refused there, before anything is asked of the device.
    writeRandom(devicePath("/share/dl/a.txt"), 100, 1);
    writeRandom(devicePath("/share/dl/sub/b.txt"), 100, 2);
    writeRandom(devicePath("/share/dl/sub/c.txt"), 100, 3);
    failDownload("/share/dl/sub/b.txt", Fault::JsonError);
    failDownload("/share/dl/sub/c.txt", Fault::JsonError);
    const auto tasks = queue({deviceEntry("/share/dl", true)}, 2, local() + "/target");
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail); }, 60000));
    ASSERT_EQ(failedFilesOf(tasks[0]).size(), 2);

    clearFaults();
    QTemporaryDir outside;
    for (const char *name : {"/b.txt", "/c.txt.qvc"}) {
        QFile::remove(local() + "/target/dl/sub" + name);
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + name).constData(),
                            QFile::encodeName(local() + "/target/dl/sub" + name).constData()),
                  0);
    }
    const auto sentBefore = sentPaths().size();
    const int64_t checks = QVTransportDownloadManage::fileChecks(),
                  onMain = QVTransportDownloadManage::fileChecksOnMain();
    m().startSingleTransportTask(tasks[0]);
    ASSERT_TRUE(settle(m()));
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFail); }, 60000));
    EXPECT_EQ(QVTransportDownloadManage::fileChecks() - checks, 2);
    EXPECT_EQ(QVTransportDownloadManage::fileChecksOnMain() - onMain, 0);
    const QList<QVFolderTaskFileEntry> failed = failedFilesOf(tasks[0]);
    ASSERT_EQ(failed.size(), 2);
    for (const QVFolderTaskFileEntry &e : failed)
        EXPECT_EQ(e.errorCode, -5) << e.fileInfo->name.toStdString();
    EXPECT_EQ(sentPaths().size(), sentBefore);  // not asked for again
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

// Names of 253, 254 and 255 bytes, ASCII and CJK, downloaded twice and kept twice: the second copy lands
// under "name(1)" cut to 255 bytes on whole characters (the table the SDK's tests pin), and its Finished row
// and Show in folder name that file, the one the disk holds. A folder of 255 bytes the same. Each name
// into a folder of its own; then three names that the cut makes alike, into one folder: each kept copy
// takes a number of its own, and each row still names its own file.
TEST_F(CraftedNamesEndToEnd, LongNamesDownloadedTwiceAreKeptTwiceUnderTheNameTheRowShows) {
    struct Kept {
        QString name, second;
        bool folder = false;
    };
    QList<Kept> kept;
    for (const takennames::Case &c : takennames::fileCases())
        if (c.n == 1 && c.name.size() >= 253)
            kept.append({QString::fromStdString(c.name), QString::fromStdString(c.out)});
    kept.append({QString(255, 'd'), QString(252, 'd') + "(1)", true});
    int seed = 0;
    QList<QVFileInfoPtr> entries;
    for (const Kept &k : kept) {
        ASSERT_LE(k.second.toUtf8().size(), 255);
        ++seed;
        // One file big enough for the download's side files, the others small (downloaded whole).
        const qint64 size = seed == 2 ? 3 * 1024 * 1024 / 2 : 1000 + 37 * seed;
        writeRandom(devicePath("/share/" + k.name + (k.folder ? "/in.txt" : "")), size, seed);
        entries << deviceEntry("/share/" + k.name, k.folder);
    }
    const auto folderOf = [&](int i) { return local() + QStringLiteral("/dl%1").arg(i); };
    // Both times: one task per name, each into its folder; the second time the clashes are started.
    const auto downloadAll = [&](bool again) {
        QList<QVTaskInfoPtr> tasks;
        for (int i = 0; i < kept.size(); ++i)
            tasks += queue({entries[i]}, QVTransportTaskTypeDownload, folderOf(i));
        EXPECT_EQ(tasks.size(), kept.size());
        if (again) {
            EXPECT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusSameName); }, 60000));
            for (const QVTaskInfoPtr &t : tasks) m().startSingleTransportTask(t);
        }
        EXPECT_TRUE(waitAllDone());
        return tasks;
    };
    const auto rowOf = [&](const QVTaskInfoPtr &t) {
        QVTaskInfoPtr row;
        for (const QVTaskInfoPtr &f : m().finishedRows(QVTransportTaskTypeDownload))
            if (f->task_id == t->task_id) row = f;
        return row;
    };
    downloadAll(false);
    m().clearAllSuccessTask();
    apptest::drain();
    const QList<QVTaskInfoPtr> again = downloadAll(true);
    ASSERT_EQ(again.size(), kept.size());
    for (int i = 0; i < kept.size(); ++i) {
        const Kept &k = kept[i];
        SCOPED_TRACE(k.name.toUtf8().size());
        const QVTaskInfoPtr row = rowOf(again[i]);
        ASSERT_NE(row, nullptr);
        const QString dl = folderOf(i);
        EXPECT_EQ(row->getTaskTitle().toStdString(), k.second.toStdString());
        EXPECT_EQ(transferlist::existingLocalPath(*row).toStdString(), (dl + "/" + k.second).toStdString())
            << "Show in folder's file";
        const QString inner = k.folder ? "/in.txt" : "";
        expectSame(devicePath("/share/" + k.name + inner), dl + "/" + k.name + inner);
        expectSame(devicePath("/share/" + k.name + inner), dl + "/" + k.second + inner);
        // Both copies and nothing else: no side files left, no third name.
        QStringList both = {k.name + inner, k.second + inner};
        both.sort();
        EXPECT_EQ(filesUnder(dl), both);
    }
    m().clearAllSuccessTask();
    apptest::drain();

    // 253, 254 and 255 bytes of "n" and ".bin" all cut to one "nnn…(1).bin": into one folder, twice.
    QList<QVFileInfoPtr> alike;
    for (const int stem : {249, 250, 251}) {
        const QString name = QString(stem, 'n') + ".bin";
        ASSERT_EQ(QVTransferTaskJob::renamedName(name, false, 1), QString(248, 'n') + "(1).bin");
        alike << deviceEntry("/share/" + name);
    }
    const QString shared = local() + "/alike";
    ASSERT_EQ(queue(alike, QVTransportTaskTypeDownload, shared).size(), 3);
    ASSERT_TRUE(waitAllDone());
    m().clearAllSuccessTask();
    apptest::drain();
    const auto twice = queue(alike, QVTransportTaskTypeDownload, shared);
    ASSERT_EQ(twice.size(), 3);
    ASSERT_TRUE(spinUntil([&] { return allAt(twice, QVTransportTaskStatusSameName); }, 60000));
    for (const QVTaskInfoPtr &t : twice) m().startSingleTransportTask(t);
    ASSERT_TRUE(waitAllDone());
    QStringList titles;
    for (int i = 0; i < 3; ++i) {
        const QVTaskInfoPtr row = rowOf(twice[i]);
        ASSERT_NE(row, nullptr);
        const QString title = row->getTaskTitle();
        titles << title;
        EXPECT_LE(title.toUtf8().size(), 255);
        EXPECT_EQ(transferlist::existingLocalPath(*row), shared + "/" + title);
        expectSame(devicePath(alike[i]->path), shared + "/" + title);
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QString(248, 'n') + "(1).bin", QString(248, 'n') + "(2).bin",
                                   QString(248, 'n') + "(3).bin"}));
    EXPECT_EQ(filesUnder(shared).size(), 6);
}

// A folder holding a file with a name too long for its side files' suffixes and a file named as those
// side files' short name: the two downloads' side files share their names. The second file comes first
// in the folder; its download looks at its side files while the long one's download is at work on them
// (its device answer held after the first mebibyte). Those side files are never removed: the short one
// takes its next free name, and both arrive whole, nothing failed.
TEST_F(CraftedNamesEndToEnd, TwoFilesWhoseSideFilesShareNamesBothArriveAndNeitherLosesItsPartialFile) {
    const QString longName = QString(200, 'a') + QString(22, QChar(0xE9)) + ".bin";  // 248 bytes
    ASSERT_EQ(longName.toUtf8().size(), 248);
    const std::vector<std::string> side = qvsafe::downloadSideNames(longName.toStdString());
    const QString shortName = QString::fromStdString(side[0]).chopped(4);  // its side files' own name
    ASSERT_LT(QString::compare(shortName, longName), 0);                   // listed, and so fetched, first
    writeRandom(devicePath("/share/pair/" + longName), 4 * 1024 * 1024, 61);
    writeRandom(devicePath("/share/pair/" + shortName), 300000, 62);  // below the hold
    device->download->block = 65536;
    device->download->hold_after = 1024 * 1024;
    // The short one's attributes wait until the long one's download asked for its data: by then its side
    // files are claimed and its partial file locked.
    const QString longAsked = "106 /share/pair/" + longName;
    qvemu::Handler attributes = device->dev.handler(105);
    device->dev.set_handler(
        105, [this, attributes, shortName, longAsked](qvemu::Device &d, const qvemu::Request &req) {
            if (QString::fromStdString(qvemu::arg_str(req, "path")).endsWith("/" + shortName)) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!sentPaths().contains(longAsked) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return attributes(d, req);
        });

    const QString dir = local() + "/target/pair/";
    const auto tasks = queue({deviceEntry("/share/pair", true)}, 2, local() + "/target");
    ASSERT_EQ(tasks.size(), 1);
    // The short one arrives while the long one is held: under its next name, the long one's side files
    // all where they were.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(dir + shortName + "(1)").size() == 300000; }, 60000))
        << filesUnder(local()).join(' ').toStdString();
    for (const std::string &s : side)
        EXPECT_TRUE(QFileInfo::exists(dir + QString::fromStdString(s))) << s << " removed";
    device->download->hold_after = -1;
    ASSERT_TRUE(spinUntil([&] { return allAt(tasks, QVTransportTaskStatusFinish); }, 60000))
        << "status " << tasks[0]->taskStatus;
    expectSame(devicePath("/share/pair/" + longName), dir + longName);
    expectSame(devicePath("/share/pair/" + shortName), dir + shortName + "(1)");
    QStringList both = {longName, shortName + "(1)"};
    both.sort();
    EXPECT_EQ(filesUnder(dir), both);
    EXPECT_TRUE(failedFilesOf(tasks[0]).isEmpty());
}
