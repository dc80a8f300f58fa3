// Every kind of row the lists draw has a picture: a folder, the public space, each file type the names
// are sorted into, and names of no known type.
#include <gtest/gtest.h>

#include "appkit/ImageNamed.h"
#include "model/QVFileInfo.h"
#include "tools/QVPrivateTools.h"

namespace {

TEST(FileTypeIcons, EveryRowKindHasAPicture) {
    // One name per type the names are sorted into, and some of no known type.
    const char *names[] = {"a.jpg",     "a.mp3",          "a.mkv",     "a.docx",    "a.xlsx", "a.pptx",
                           "a.pdf",     "a.txt",          "a.rtf",     "a.zip",     "a.html", "a.apk",
                           "a.ipa",     "a.psd",          "a.torrent", "main.c",    "a.cpp",  "a.sh",
                           "fw.bin",    "a.exe",          "a.log",     ".DS_Store", "README", "data.xyz",
                           "trailing.", "archive.tar.zst"};
    for (const char *name : names) {
        const QString image = QVPrivateTools::fileTypeForName(QString::fromLatin1(name)).imagePath;
        EXPECT_FALSE(image.isEmpty()) << name;
        EXPECT_FALSE(appkit::imageNamed(image).isNull()) << name << " -> " << image.toStdString();
        EXPECT_FALSE(appkit::imageNamed(image + "_w").isNull()) << name << " (selected)";
    }
    // Folders: a listed one, a local one, and the public space's row.
    auto folder = std::make_shared<QVNasFileInfo>();
    folder->isFolder = true;
    folder->name = QStringLiteral("Photos");
    EXPECT_FALSE(appkit::imageNamed(QVFileInfo::shareFileInfo(folder)->default_imageName()).isNull());
    for (const char *image : {"Folder", "Folder-p", "file_folder", "file_unknown"})
        EXPECT_FALSE(appkit::imageNamed(QString::fromLatin1(image)).isNull()) << image;
}

}  // namespace
