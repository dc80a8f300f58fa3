// The share window: one share link for the given entries. The window belongs to the windows; this is
// what the file views call.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "model/QVFileInfo.h"

class QVShareViewController {
  public:
    using Maker = std::function<std::shared_ptr<QVShareViewController>()>;
    // The share window's content controller, shown, from the installed maker; null without one.
    static std::shared_ptr<QVShareViewController> create();
    static void setMaker(Maker maker);
    virtual ~QVShareViewController() = default;
    // The window the share is asked from (any object of it): the share window stays over it.
    void setOwner(QObject *owner) { m_owner = owner; }
    QObject *owner() const { return m_owner; }
    virtual void setupSharedFilesWithArray(const QList<QVFileInfoPtr> &array) = 0;

  private:
    QPointer<QObject> m_owner;
};
using QVShareViewControllerPtr = std::shared_ptr<QVShareViewController>;
