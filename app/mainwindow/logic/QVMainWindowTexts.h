// The texts of the main window's panel and pop-over, without widgets: the task count badges, the
// version label and the disk usage line.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace mainwindowtext {

// A count badge: empty for 0 (the badge hides), "99+" from 100 on, else the number.
QString taskCountText(qsizetype count);

// The version label: the application line alone without a device version, else both lines, with an
// almost empty first line above them when the device line is shorter than 26 characters.
QString versionLabelText(const QString &applicationLine, const std::optional<QString> &deviceLine);

// "<title>: <value>", as the version label's lines read ("Version: 1.0.0").
QString titledLine(const QString &title, const QString &value);

// "<capacity>: <used>/<total> \n<my space>: <own use>", sizes as file-size texts.
QString diskStorageText(const QString &capacityTitle, const QString &mySpaceTitle, int64_t diskTotalSize,
                        int64_t diskFreeSize, int64_t usedSpace);

}  // namespace mainwindowtext
