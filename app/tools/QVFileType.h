// The file type number of every file entry (QVFileInfo::type, the "FileType" of a name's type record).
// The media viewers number their kinds differently (ZRFileModel::fileType).
#pragma once

#include <cstdint>

enum QVFileType : int64_t {
    QVFileTypeHiddenSystem = -1,  // ".ds_store"
    QVFileTypeVideo = 1,
    QVFileTypeMusic = 2,
    QVFileTypePicture = 3,
    QVFileTypeDocument = 4,  // a document, code, application package or other known file
    QVFileTypeArchive = 5,
    QVFileTypeFolder = 6,
    QVFileTypeUnknown = 7,
};
