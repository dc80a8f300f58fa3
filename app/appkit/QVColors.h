// The application's colours, each named once.
#pragma once

#include <QColor>

namespace QVColors {

inline QColor accent() {
    return QColor(57, 148, 239);
}  // blue buttons, badges, busy ring
inline QColor selectedRow() {
    return QColor(234, 245, 255);
}  // selected table rows
inline QColor focusFrame() {
    return QColor(46, 126, 253);
}  // focused input box, 3 points
inline QColor restingFrame() {
    return QColor(200, 200, 200);
}  // input box at rest, 1 point
inline QColor borderLine() {
    return QColor(197, 197, 197);
}  // one-point border lines
inline QColor loadingTint() {
    return QColor(75, 138, 247);
}  // loading bubbles
inline QColor rowText() {
    return QColor(51, 51, 0);
}  // the transfer rows' and share rows' texts
inline QColor expiredText() {
    return QColor(170, 170, 170);
}  // an expired share's texts
inline QColor shareFrame() {
    return QColor(184, 184, 184);
}  // the share list's border
inline QColor emptyListText() {
    return QColor(140, 140, 140);
}  // what a list without rows says in their place
inline QColor noticeBar() {
    return QColor(255, 243, 224);
}  // a bar over the window that tells of a state the user should know (the device not connected)
inline QColor noticeBarText() {
    return QColor(102, 60, 0);
}  // its words

}  // namespace QVColors
