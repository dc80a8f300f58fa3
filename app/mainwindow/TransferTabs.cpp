#include "mainwindow/TransferTabs.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "appkit/Make.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareFilesViewController.h"
#include "transfers/QVTransferListViewController.h"
#include "transfers/QVTransportFinishedViewController.h"

namespace {

// A tab whose screen is made the first time the tab is shown, as a tab view loads a tab's view on first
// selection: the share list asks the device for its links when it loads, so that is when the user opens it.
class FirstShowTab final : public QWidget {
  public:
    explicit FirstShowTab(std::function<QWidget *()> make) : m_make(std::move(make)) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

  protected:
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        if (!m_make) return;
        QWidget *content = m_make();
        m_make = nullptr;
        layout()->addWidget(content);
        content->show();
    }

  private:
    std::function<QWidget *()> m_make;
};

}  // namespace

void installTransferAndShareTabs(const std::function<void(int index, QWidget *content)> &setTab) {
    const auto put = [&](int index, QWidget *content) {
        content->setObjectName(QStringLiteral("main.tab%1").arg(index));
        setTab(index, content);
    };
    put(1, appkit::make<QVUploadViewController>());
    put(2, appkit::make<QVDownloadViewController>());
    put(3, appkit::make<QVTransportFinishedViewController>());
    put(6, new FirstShowTab([] { return appkit::make<QVShareFilesViewController>(); }));
    QVShareCreateViewController::installAsShareView();
}
