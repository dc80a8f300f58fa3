// The extension tests the viewers use to accept a file whose type is not theirs.
#pragma once

#include <QString>

#include "players/logic/ZRFileModel.h"

class CrossAssistTool final {
  public:
    CrossAssistTool() = delete;
    static bool isSupportMusicType(const QString &name);
    static bool isSupportMovieType(const QString &name);
    static bool isSupportPhotoType(const QString &name);

    // The lower-cased text after the last dot of the last path component; empty without a dot.
    static QString extensionOf(const QString &name);

    // Whether each viewer plays the model: its type, else its name's extension.
    static bool musicPlayerAccepts(const ZRFileModel &model);
    static bool moviePlayerAccepts(const ZRFileModel &model);
    static bool photoPageAccepts(const ZRFileModel &model);
};
