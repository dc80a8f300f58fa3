/*
 * Builds a folder picker without a device behind it and registers it in the caller's map under
 * four names. Each map entry is a function, so no window exists until it is called, and each call
 * makes a new one. All of them go through the same builder, which replaces the picker's folder
 * listing with a canned reply and then sets it up to move two files.
 */
#include "files/PickerGallery.h"

#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "views/QVSelectPathWindowController.h"

namespace {

// The name is the last non-empty part of the path: "/Report 3.pdf" gives "Report 3.pdf", and "/"
// would give an empty name. Only files have their icon looked up by name.
QVFileInfoPtr entry(const QString &path, bool folder, int64_t bucket) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->userId = bucket;
    f->setDefault_imageName(folder ? QStringLiteral("Folder")
                                   : QVPrivateTools::JudgeFileType(f->name, QString())
                                         .value(QStringLiteral("imagePath"))
                                         .toString());
    return f;
}

enum class Answer { Never, Folders, Nothing, Unreachable };

// A picker moving two files, its folders answered from memory as `answer` says.
QWidget *picker(int64_t type, Answer answer) {
    QVSingletonData::sharedManager().privateUserId = 5;
    QVSingletonData::sharedManager().publicUserId = 2;
    auto *w = new QVSelectPathWindowController;
    QVSelectPathViewController *vc = w->contentViewController();
    vc->setLister([answer](const QVNasPathInfoPtr &folder, QVFolderListCompletion done) {
        // A listing asked for without a folder falls back to 5, the private user id set above.
        const int64_t bucket = folder ? folder->operateBucketId : 5;
        switch (answer) {
            case Answer::Never:
                // Dropping `done` uncalled is what keeps the listing pending.
                return;  // the device has not answered yet
            case Answer::Nothing:
                return done(kQVSuccessCode, {});
            case Answer::Unreachable:
                return done(kQVNoReplyCode, {});
            case Answer::Folders: {
                QList<QVFileInfoPtr> out;
                for (const char *n : {"Documents", "Movies", "Music", "Photos", "照片 2023"})
                    out << entry("/" + QString::fromUtf8(n), true, bucket);
                // This shares its name with one of the files being moved.
                out << entry(QStringLiteral("/Report 3.pdf"), false, bucket);
                return done(kQVSuccessCode, out);
            }
        }
    });
    const QList<QVFileInfoPtr> moving = {entry(QStringLiteral("/Holiday 2024.jpg"), false, 5),
                                         entry(QStringLiteral("/Report 3.pdf"), false, 5)};
    // The lister is already in place here, so a listing started by the setup gets the canned
    // reply.
    vc->setupWithOperationType(type, moving, QVNasPathInfo::sharePath(QStringLiteral("/"), 5),
                               [](const QVNasPathInfoPtr &) {});
    return w;
}

}  // namespace

void addPickerGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["files-picker-loading"] = [] { return picker(QVSelectPathOperationCut, Answer::Never); };
    m["files-picker-filled"] = [] { return picker(QVSelectPathOperationCut, Answer::Folders); };
    // The hidden space's tree has no fixed top row: an empty space says so.
    m["files-picker-empty"] = [] { return picker(QVSelectPathOperationHiddenMove, Answer::Nothing); };
    m["files-picker-failed"] = [] { return picker(QVSelectPathOperationCut, Answer::Unreachable); };
}
