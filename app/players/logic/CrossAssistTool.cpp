/*
 * Sorts file names into music, movie and photo by their extension alone; no file is opened. The
 * three list tests go through inList, which compares a lower-cased extension, so list entries have
 * to be lower case and without a dot. The accept functions ask for the model's type first and then
 * for its name, and either one is enough.
 */
#include "players/logic/CrossAssistTool.h"

#include <QStringList>

namespace {

bool inList(const QString &name, const QStringList &list) {
    const QString ext = CrossAssistTool::extensionOf(name);
    return !ext.isEmpty() && list.contains(ext);
}

}  // namespace

QString CrossAssistTool::extensionOf(const QString &name) {
    // Cutting at the last slash first keeps a dot in a folder name out: "/dir.mp4/file" leaves
    // "file", which has no extension.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? name : name.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    // Only the last dot counts: "song.mp3.zip" gives "zip", and "enddot." gives an empty text,
    // which inList refuses.
    return last.mid(dot + 1).toLower();
}

bool CrossAssistTool::isSupportMusicType(const QString &name) {
    static const QStringList kMusic = {"aac", "m4a", "ac3", "ape", "flac", "m4r", "mp3", "ogg",
                                       "wav", "wma", "dts", "ra",  "mid",  "m3u", "ram"};
    return inList(name, kMusic);
}

bool CrossAssistTool::isSupportMovieType(const QString &name) {
    static const QStringList kMovie = {"3gp",  "avi", "flv",  "mkv", "mov", "mp4", "mpg", "rm",
                                       "rmvb", "wmv", "m2ts", "ts",  "tp",  "swf", "asf", "vob"};
    return inList(name, kMovie);
}

bool CrossAssistTool::isSupportPhotoType(const QString &name) {
    static const QStringList kPhoto = {"bmp", "gif", "jpg",  "jpeg", "png",
                                       "ico", "tif", "heic", "svg",  "tga"};
    return inList(name, kPhoto);
}

// The name counts even when the type says something else, so a model typed as a movie but named
// "a.mp3" is accepted here and by the movie player.
bool CrossAssistTool::musicPlayerAccepts(const ZRFileModel &model) {
    return model.fileType == ZRFileModelMusic || isSupportMusicType(model.name);
}

bool CrossAssistTool::moviePlayerAccepts(const ZRFileModel &model) {
    return model.fileType == ZRFileModelMovie || isSupportMovieType(model.name);
}

bool CrossAssistTool::photoPageAccepts(const ZRFileModel &model) {
    return model.fileType == ZRFileModelPhoto || isSupportPhotoType(model.name);
}
