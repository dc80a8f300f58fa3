/*
 * Hands out delete operations from a replaceable maker kept under a mutex, falling back to
 * QVDeleteOperation when there is none or it returns null.
 */
#include "transfers/logic/QVOperateDeleteBase.h"

#include <mutex>

#include "platform/MainQueue.h"
#include "transfers/logic/QVOperateDeleteManage.h"

namespace {
std::mutex g_deleteMu;
QVOperateDeleteManage::Maker g_deleteMaker;
}  // namespace

std::shared_ptr<QVOperateDeleteManage> QVOperateDeleteManage::create() {
    Maker maker;
    {
        std::lock_guard lock(g_deleteMu);
        // Copied so that the maker runs unlocked: one that itself calls create() or setMaker()
        // would otherwise deadlock.
        maker = g_deleteMaker;
    }
    if (maker)
        if (auto made = maker()) return made;
    return std::make_shared<QVDeleteOperation>();
}
void QVOperateDeleteManage::setMaker(Maker maker) {
    std::lock_guard lock(g_deleteMu);
    g_deleteMaker = std::move(maker);
}

// The base deletes nothing: status 2, then 3, on the main thread.
void QVOperateDeleteManage::startDeleteFiles(const QList<QVFileInfoPtr> &, const QList<QVFileInfoPtr> &) {
    // The posted report holds this copy, not the operation, which may be destroyed before status 3
    // goes out.
    const QVOperateStatusBlock status = m_status;
    auto report = [status](int64_t s) {
        auto info = std::make_shared<QVNasTaskOperateStatusInfo>();
        info->status = s;
        if (status) status(info);
    };
    report(2);
    plat::MainQueue::post([report] { report(3); });
}
