// The disk a local folder is on, told apart as the user would: the mount that holds the folder (its mount
// point and file system type) and the file system itself (its UUID where /dev/disk/by-uuid names its device,
// else the mount's source), read from /proc/self/mountinfo. The same disk mounted again at the same place
// (through another device node too) reads the same; the empty folder a mount point leaves on the disk under
// it, or another disk mounted there, reads otherwise. It looks at the disk: on a worker.
#pragma once

#include <QString>

namespace qvdisk {

// The identity of the disk holding `folder` (a folder not there: the nearest one above it that is); empty
// when the folder cannot be reached (its errno in `error`, when given) or no mount holds it.
QString diskOf(const QString &folder, int *error = nullptr);

// The mount in the text of a mountinfo file that holds the path `real` (resolved, no links): its identity as
// diskOf gives it, the UUID looked up by `uuidOf` (the source device's; empty: none). Pure, for the tests.
QString diskIn(const QByteArray &mountinfo, const QByteArray &real, QString (*uuidOf)(const QByteArray &));

}  // namespace qvdisk
