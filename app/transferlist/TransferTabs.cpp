/*
 * Builds the contents of tabs 1, 2, 3 and 6, hands each to the caller's setTab, and lastly has the
 * share creation view install itself.
 */
#include "transferlist/TransferTabs.h"

#include "appkit/Make.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareFilesViewController.h"
#include "transferlist/QVTransferListViewController.h"
#include "transferlist/QVTransportFinishedViewController.h"

void installTransferAndShareTabs(const std::function<void(int index, QWidget *content)> &setTab) {
    const auto put = [&](int index, QWidget *content) {
        // Named before the hand-over, so setTab already receives the content of tab 6 as
        // main.tab6.
        content->setObjectName(QStringLiteral("main.tab%1").arg(index));
        setTab(index, content);
    };
    put(1, appkit::make<QVUploadViewController>());
    put(2, appkit::make<QVDownloadViewController>());
    put(3, appkit::make<QVTransportFinishedViewController>());
    put(6, appkit::make<QVShareFilesViewController>());
    QVShareCreateViewController::installAsShareView();
}
