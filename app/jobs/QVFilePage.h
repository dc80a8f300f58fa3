// The batch of a folder-listing page (the file browser's, the hidden space's, the folder picker's and the
// folder scan's listing replies), made on the thread that answered: every entry turned into a file entry,
// folders and files apart, each in the device's order, with the paging figures the device reported.
#pragma once

#include <QList>
#include <cstdint>

#include "jobs/QVRequestJob.h"
#include "model/QVFileInfo.h"

struct QVFilePage {
    bool answered = false;  // a page came (success with data)
    QList<QVFileInfoPtr> folders;
    QList<QVFileInfoPtr> files;
    int32_t count = 0;       // entries the page covers as the device counts them (dot names included)
    int32_t totalCount = 0;  // the folder's entries as the device counts them

    // A success without a page is no answer.
    int64_t codeFor(int64_t code) const {
        return code == kQVSuccessCode && !answered ? kQVNoResponseCode : code;
    }

    // `rowsInBucket` >= 0: every entry is addressed in that bucket, whatever the device listed it with (a
    // space whose bucket the client knows for sure).
    static QVFilePage fromResponse(const QVNasResponseInfoPtr &response, int64_t rowsInBucket = -1);
};

using QVFilePageJob = QVRequestJob<QVFilePage>;
