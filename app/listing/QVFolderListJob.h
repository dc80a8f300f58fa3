// One folder listed to its end for the folder picker (its tree and its name check): page after page (the
// hidden-space listing for a hidden folder), each page turned into file entries on the thread that
// answered; a failed page fails the whole listing. One result on main, the entries with it (folders first,
// then files, each in the device's order). A lister put in place (tests, gallery, benchmark) answers
// instead of the device, from any thread.
#pragma once

#include <QList>
#include <QPointer>
#include <cstdint>
#include <functional>

#include "jobs/QVFilePage.h"
#include "jobs/QVJob.h"
#include "listing/QVSelectPathRules.h"
#include "model/QVFileInfo.h"
#include "model/QVNasPathInfo.h"

class QVFolderListJob final : public QVJob {
  public:
    using Lister = std::function<void(const QVNasPathInfoPtr &folder, QVFolderListCompletion completion)>;

    QVFolderListJob(QVNasPathInfoPtr folder, bool hidden, Lister lister = {}, QObject *parent = nullptr);

    const QVNasPathInfoPtr &folder() const { return m_folder; }
    // After a successful result: every entry of the folder.
    const QList<QVFileInfoPtr> &entries() const { return m_entries; }

  protected:
    void doStart() override;
    void doKill() override;

  private:
    void nextPage();

    QVNasPathInfoPtr m_folder;
    bool m_hidden = false;
    Lister m_lister;
    int32_t m_start = 0;
    QList<QVFileInfoPtr> m_entries;
    QPointer<QVFilePageJob> m_page;  // the page under way
};
