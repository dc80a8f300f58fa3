/*
 * Sorts a listing reply into a page in one pass, so folders and files each keep the reply's order.
 */
#include "jobs/QVFilePage.h"

#include "model/QVNasFileListInfo.h"
#include "tools/QVReplyData.h"

QVFilePage QVFilePage::fromResponse(const QVNasResponseInfoPtr &response, int64_t rowsInBucket) {
    QVFilePage page;
    const auto list = qvReplyData<QVNasFileListInfoPtr>(response);
    // `answered` stays false here, which makes codeFor() turn a success into kQVNoResponseCode.
    if (!list) return page;
    page.answered = true;
    page.count = list->count;
    page.totalCount = list->totalCount;
    for (const auto &e : list->fileList) {
        auto f = QVFileInfo::shareFileInfo(e);
        f->isSearchResult = false;
        if (rowsInBucket >= 0) f->userId = rowsInBucket;
        (f->isFolder ? page.folders : page.files).append(std::move(f));
    }
    return page;
}
