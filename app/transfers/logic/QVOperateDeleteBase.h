// What the windows use of the transfer scheduler (app/transfers) and the delete operation. The delete
// operation itself is the transfers' QVDeleteOperation (a test may install another maker).
#pragma once

#include <QList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>

#include "model/QVFileInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "transfers/logic/QVOperateTransportManage.h"

using QVOperateStatusBlock = std::function<void(const QVNasTaskOperateStatusInfoPtr &)>;
using QVOperateProgressBlock = std::function<void(float)>;

// Deletes entries (local ones under Documents from the disk, device ones with one device request),
// reporting status 2 at once, progress 0..1, then 4 (done) or 3 (failed), all on the main thread.
class QVOperateDeleteManage {
  public:
    using Maker = std::function<std::shared_ptr<QVOperateDeleteManage>()>;
    // A new operation from the installed maker, else the transfers' own.
    static std::shared_ptr<QVOperateDeleteManage> create();
    static void setMaker(Maker maker);
    virtual ~QVOperateDeleteManage() = default;

    virtual void setTaskOperateListener(QVOperateStatusBlock status, QVOperateProgressBlock progressHandle) {
        m_status = std::move(status);
        m_progress = std::move(progressHandle);
    }
    // Needs at least one entry.
    virtual void startDeleteFiles(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders);

  protected:
    QVOperateStatusBlock m_status;
    QVOperateProgressBlock m_progress;
};
using QVOperateDeleteManagePtr = std::shared_ptr<QVOperateDeleteManage>;
