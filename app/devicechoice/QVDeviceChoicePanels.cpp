#include "devicechoice/QVDeviceChoicePanels.h"

#include <QMessageBox>
#include <QPushButton>

#include "appkit/ImageNamed.h"
#include "appkit/QVColors.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "model/QVNasResponseInfo.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {

constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 330;
constexpr int kRowHeight = 44;

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QColor lightGrey() {
    return QColor(170, 170, 170);
}

// The row's background is styled by a style sheet, which its children inherit: colours go the same way.
void setTextColour(QWidget *w, const QColor &c) {
    w->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(c.name()));
}

QLabel *centredLabel(QWidget *parent, const QRect &geometry, int pixelSize) {
    auto *l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    l->setFont(f);
    l->setGeometry(geometry);
    return l;
}

}  // namespace

// ---- row ----

QVSelecteDeviceTableViewCell::QVSelecteDeviceTableViewCell(QWidget *parent) : QWidget(parent) {
    cellBackgroupView = new QWidget(this);
    cellBackgroupView->setObjectName(QStringLiteral("cellBackground"));
    imageView = new QLabel(cellBackgroupView);
    deviceNameField = new QLabel(cellBackgroupView);
    QFont f = deviceNameField->font();
    f.setPixelSize(14);
    deviceNameField->setFont(f);
    unbindButton = new QPushButton(text("QV_MDNS_Bindlist_Unbind"), cellBackgroupView);
    unbindButton->setObjectName(QStringLiteral("choice.unbind"));
    unbindButton->setFlat(true);
    unbindButton->setCursor(Qt::PointingHandCursor);
    setTextColour(unbindButton, QVColors::accent());
    connect(unbindButton, &QAbstractButton::clicked, this, &QVSelecteDeviceTableViewCell::unbindDevice);
    setIsCellSelected(false);
}

void QVSelecteDeviceTableViewCell::setObjectValue(const QVNasDeviceInfoPtr &device) {
    if (!device) return;
    showDeviceInfo = device;
    deviceNameField->setText(device->dev_name);
    imageView->setVisible(m_local || device->online);
    applyNameColour();
}

void QVSelecteDeviceTableViewCell::setIsCellSelected(bool selected) {
    m_selected = selected;
    // The border: light grey, drawn by the style sheet so that it keeps to the rounded background.
    cellBackgroupView->setStyleSheet(
        QStringLiteral("#cellBackground { background: %1; border: 1px solid rgb(220, 220, 220); }")
            .arg(selected ? QColor(223, 244, 253).name() : QStringLiteral("white")));
    imageView->setPixmap(appkit::imageNamed(selected ? QStringLiteral("checkbox_s_checked_normal")
                                                     : QStringLiteral("checkbox_normal")));
}

void QVSelecteDeviceTableViewCell::setIsSelectLocalDevice(bool local) {
    m_local = local;
    unbindButton->setVisible(!local);
    if (showDeviceInfo) setObjectValue(showDeviceInfo);
}

void QVSelecteDeviceTableViewCell::applyNameColour() {
    const bool accent = m_local || (showDeviceInfo && showDeviceInfo->online);
    setTextColour(deviceNameField, accent ? QVColors::accent() : lightGrey());
}

void QVSelecteDeviceTableViewCell::unbindDevice() {
    if (m_unbindHandle) m_unbindHandle(showDeviceInfo, unbindButton);
}

// Rows are laid out by hand: the list gives each its width.
class CellLayout {
  public:
    static void place(QVSelecteDeviceTableViewCell *c, int width) {
        c->cellBackgroupView->setGeometry(0, 0, width, kRowHeight);
        c->imageView->setGeometry(12, (kRowHeight - 20) / 2, 20, 20);
        c->deviceNameField->setGeometry(42, 0, width - 150, kRowHeight);
        c->unbindButton->setGeometry(width - 100, (kRowHeight - 28) / 2, 88, 28);
    }
};

namespace {

// One row of either list: the item carries the row as words (for scripts and screen readers), the cell
// draws over it.
QVSelecteDeviceTableViewCell *addDeviceRow(QListWidget *list, const QVNasDeviceInfoPtr &device,
                                           const QString &words, bool local) {
    const int width = list->viewport()->width() - 2 * list->spacing();
    auto *item = new QListWidgetItem(words);
    item->setForeground(Qt::transparent);
    item->setSizeHint(QSize(width, kRowHeight));
    list->addItem(item);
    auto *cell = new QVSelecteDeviceTableViewCell;
    CellLayout::place(cell, width);
    cell->setIsSelectLocalDevice(local);
    cell->setObjectValue(device);
    list->setItemWidget(item, cell);
    return cell;
}

void styleDeviceList(QListWidget *list) {
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(5);  // 10 between rows
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cells draw the marked row; the list's own highlight stays out of the way.
    list->setStyleSheet(QStringLiteral(
        "QListWidget { background: white; } QListWidget::item:selected { background: transparent; }"));
}

QVSelecteDeviceTableViewCell *cellOf(QListWidget *list, int row) {
    return qobject_cast<QVSelecteDeviceTableViewCell *>(list->itemWidget(list->item(row)));
}

}  // namespace

// ---- bound devices ----

QVSelectDeviceView::QVSelectDeviceView(QWidget *parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    titleLabel = new QLabel(text("QV_Device_Choice_Title"), this);
    QFont tf = titleLabel->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    titleLabel->setFont(tf);
    titleLabel->setGeometry(30, 14, 300, 30);
    refreshButton = new QVButton(this);
    refreshButton->setObjectName(QStringLiteral("choice.refresh"));
    refreshButton->setShowHelpButtonCss();
    refreshButton->setText(text("QV_Device_Choice_Refresh"));
    refreshButton->setGeometry(330, 14, 140, 30);
    connect(refreshButton, &QAbstractButton::clicked, this, &QVSelectDeviceView::refreshButtonAction);

    selecDeviceTableView = new QListWidget(this);
    selecDeviceTableView->setObjectName(QStringLiteral("choice.devices"));
    selecDeviceTableView->setGeometry(30, 54, 440, 206);
    styleDeviceList(selecDeviceTableView);
    connect(selecDeviceTableView, &QListWidget::itemSelectionChanged, this,
            &QVSelectDeviceView::tableViewSelectionDidChange);

    addNewDeviceButton = new QVButton(this);
    addNewDeviceButton->setObjectName(QStringLiteral("choice.add"));
    addNewDeviceButton->setShowHelpButtonCss();
    addNewDeviceButton->setText(text("QV_MDNS_Btn_Add_New"));
    addNewDeviceButton->setGeometry(30, 276, 140, 34);
    connect(addNewDeviceButton, &QAbstractButton::clicked, this,
            &QVSelectDeviceView::addNewTesseraDeviceButtonAction);
    switchUserButton = new QVButton(this);
    switchUserButton->setObjectName(QStringLiteral("choice.back"));
    switchUserButton->setShowHelpButtonCss();
    switchUserButton->setText(text("QV_Unlock_Switch_Account"));
    switchUserButton->setGeometry(180, 276, 140, 34);
    connect(switchUserButton, &QAbstractButton::clicked, this, &QVSelectDeviceView::cutoverUserAction);
    nextButton = new QVBlueButton(this);
    nextButton->setObjectName(QStringLiteral("choice.connect"));
    nextButton->setText(text("QV_Device_Choice_Next"));
    nextButton->setGeometry(340, 276, 130, 34);
    nextButton->setEnabled(false);
    connect(nextButton, &QAbstractButton::clicked, this, &QVSelectDeviceView::nextStepButtonAction);
    setTabOrder(selecDeviceTableView, nextButton);
    setTabOrder(nextButton, addNewDeviceButton);
    setTabOrder(addNewDeviceButton, switchUserButton);
    setTabOrder(switchUserButton, refreshButton);
}

void QVSelectDeviceView::operate(int type) const {
    if (m_operateHandle) m_operateHandle(type);
}

void QVSelectDeviceView::setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices) {
    m_selectedDeviceRow = -1;
    m_selectedDeviceInfo = nullptr;
    nextButton->setEnabled(false);
    m_dataSource = devices;
    const QSignalBlocker block(selecDeviceTableView);
    selecDeviceTableView->clear();
    for (const QVNasDeviceInfoPtr &device : devices) {
        auto *cell =
            addDeviceRow(selecDeviceTableView, device,
                         devicechoice::deviceRowText(*device, m_localIds.contains(device->device_id)), false);
        QPointer<QVSelectDeviceView> self(this);
        cell->setUnbindDeviceHandle([self](const QVNasDeviceInfoPtr &d, QAbstractButton *) {
            if (self) self->unbindDevice(d);
        });
    }
}

void QVSelectDeviceView::setLocalDeviceIds(const QSet<QString> &ids) {
    if (ids == m_localIds) return;
    m_localIds = ids;
    for (qsizetype i = 0; i < m_dataSource.size() && i < selecDeviceTableView->count(); ++i) {
        const QVNasDeviceInfoPtr &d = m_dataSource.at(i);
        selecDeviceTableView->item(static_cast<int>(i))
            ->setText(devicechoice::deviceRowText(*d, m_localIds.contains(d->device_id)));
    }
}

QVSelecteDeviceTableViewCell *QVSelectDeviceView::cellAt(int row) const {
    return cellOf(selecDeviceTableView, row);
}

void QVSelectDeviceView::tableViewSelectionDidChange() {
    if (m_selectedDeviceRow >= 0) {
        if (auto *cell = cellAt(static_cast<int>(m_selectedDeviceRow))) cell->setIsCellSelected(false);
        m_selectedDeviceRow = -1;
        m_selectedDeviceInfo = nullptr;
    }
    const QList<QListWidgetItem *> selected = selecDeviceTableView->selectedItems();
    if (selected.isEmpty()) return;
    const int row = selecDeviceTableView->row(selected.first());
    if (row < 0 || row >= m_dataSource.size()) return;
    const QVNasDeviceInfoPtr &device = m_dataSource.at(row);
    if (!device->online) {
        nextButton->setEnabled(false);
        return;
    }
    if (auto *cell = cellAt(row)) cell->setIsCellSelected(true);
    m_selectedDeviceInfo = device;
    m_selectedDeviceRow = row;
    nextButton->setEnabled(true);
}

void QVSelectDeviceView::clearSelections() {
    selecDeviceTableView->clearSelection();
    selecDeviceTableView->setCurrentItem(nullptr, QItemSelectionModel::Clear);
}

void QVSelectDeviceView::refreshButtonAction() {
    clearSelections();
    operate(devicechoice::OperateReloadBound);
}

void QVSelectDeviceView::addNewTesseraDeviceButtonAction() {
    clearSelections();
    operate(devicechoice::OperateLocalList);
}

void QVSelectDeviceView::cutoverUserAction() {
    operate(devicechoice::OperateSwitchAccount);
}

void QVSelectDeviceView::nextStepButtonAction() {
    if (!m_selectedDeviceInfo) return;
    operate(devicechoice::OperateLoadingOn);
    const QVNasDeviceInfoPtr device = m_selectedDeviceInfo;
    QPointer<QVSelectDeviceView> self(this);
    QVSingletonData &session = QVSingletonData::sharedManager();
    session.setModuleCompletionHandler([self, device](QVModuleCompletionCode code) {
        if (self) self->connectFinished(code, device);
    });
    session.qvStartConnectDevice(device, true);
}

void QVSelectDeviceView::connectFinished(uint64_t code, const QVNasDeviceInfoPtr &device) {
    clearSelections();
    switch (devicechoice::boundConnectNext(code)) {
        case devicechoice::BoundConnectNext::FirmwareCheck:
            startRequestHasLatestFWVersion(device);
            return;
        case devicechoice::BoundConnectNext::UpdateInformation:
            operate(devicechoice::OperateLoadingOff);
            if (firmwareStep)
                firmwareStep(device, true);
            else
                operate(devicechoice::OperateUpdateInfo);
            return;
        case devicechoice::BoundConnectNext::ConnectError:
            operate(devicechoice::OperateLoadingOff);
            operate(devicechoice::OperateNotReady);
            return;
    }
}

void QVSelectDeviceView::startRequestHasLatestFWVersion(const QVNasDeviceInfoPtr &device) {
    if (firmwareStep)
        firmwareStep(device, false);
    else if (openMainWindow)
        openMainWindow(device);
}

void QVSelectDeviceView::unbindDevice(const QVNasDeviceInfoPtr &device) {
    if (!device || m_unbindAlert) return;
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("choice.unbindConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setText(
        internationalizationCopywriterProcessing(text("QV_MDNS_Tip_Remove_Binding"), {device->dev_name}));
    QPushButton *ok = box->addButton(text("QV_Control_Definite"), QMessageBox::AcceptRole);
    box->addButton(text("QV_Control_Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setWindowModality(Qt::WindowModal);
    m_unbindAlert = box;
    QPointer<QVSelectDeviceView> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, ok, device] {
        if (self && box->clickedButton() == static_cast<QAbstractButton *>(ok)) self->unbindConfirmed(device);
    });
    box->open();
}

void QVSelectDeviceView::unbindConfirmed(const QVNasDeviceInfoPtr &device) {
    const bool wasMarked = m_selectedDeviceInfo && m_selectedDeviceInfo->device_id == device->device_id;
    operate(devicechoice::OperateLoadingOn);
    QPointer<QVSelectDeviceView> self(this);
    QVSingletonInterfaceManage::sharedManager().qvNasUserService()->qvNasUnbindDevice(
        device, [self, wasMarked](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            if (r && r->responseCode == 0) {
                if (wasMarked) {
                    self->m_selectedDeviceRow = -1;
                    self->m_selectedDeviceInfo = nullptr;
                }
                self->refreshButtonAction();
                return;
            }
            self->operate(devicechoice::OperateLoadingOff);
            QVPrivateTools::showPromptBox(text("QV_Toast_Unbind_Fail"));
        });
}

// ---- devices on the local network ----

QVAddLocalDeviceView::QVAddLocalDeviceView(QWidget *parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    titleLabel = new QLabel(text("QV_Device_Choice_Local_Title"), this);
    QFont tf = titleLabel->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    titleLabel->setFont(tf);
    titleLabel->setGeometry(30, 14, 300, 30);
    rescanButton = new QVButton(this);
    rescanButton->setObjectName(QStringLiteral("choice.rescan"));
    rescanButton->setShowHelpButtonCss();
    rescanButton->setText(text("QV_Device_Choice_Rescan"));
    rescanButton->setGeometry(330, 14, 140, 30);
    connect(rescanButton, &QAbstractButton::clicked, this, &QVAddLocalDeviceView::reanginScanLocalDeviceList);
    localTableView = new QListWidget(this);
    localTableView->setObjectName(QStringLiteral("choice.localDevices"));
    localTableView->setGeometry(30, 54, 440, 206);
    styleDeviceList(localTableView);
    connect(localTableView, &QListWidget::itemSelectionChanged, this,
            &QVAddLocalDeviceView::tableViewSelectionDidChange);
    noLocalDevcieView = centredLabel(this, localTableView->geometry(), 15);
    noLocalDevcieView->setObjectName(QStringLiteral("choice.noLocalDevice"));
    noLocalDevcieView->setAutoFillBackground(true);
    noLocalDevcieView->setText(text("QV_Device_Choice_No_Local_Device"));
    noLocalDevcieView->hide();
    backButton = new QVButton(this);
    backButton->setObjectName(QStringLiteral("choice.localBack"));
    backButton->setShowHelpButtonCss();
    backButton->setText(text("QV_Device_Choice_Back"));
    backButton->setGeometry(30, 276, 140, 34);
    connect(backButton, &QAbstractButton::clicked, this, &QVAddLocalDeviceView::beforeStepAction);
    nextButton = new QVBlueButton(this);
    nextButton->setObjectName(QStringLiteral("choice.localConnect"));
    nextButton->setText(text("QV_Device_Choice_Next"));
    nextButton->setGeometry(340, 276, 130, 34);
    nextButton->setEnabled(false);
    connect(nextButton, &QAbstractButton::clicked, this, &QVAddLocalDeviceView::nextStepAction);
}

void QVAddLocalDeviceView::operate(int type) const {
    if (m_operateHandle) m_operateHandle(type);
}

void QVAddLocalDeviceView::setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices) {
    nextButton->setEnabled(false);
    m_localDatasource = devices;
    const QSignalBlocker block(localTableView);
    localTableView->clear();
    // The rows are new: no cell is marked, so neither is a row.
    m_selectedDeviceRow = -1;
    for (const QVNasDeviceInfoPtr &device : devices)
        if (device) addDeviceRow(localTableView, device, device->dev_name, true);
    noLocalDevcieView->setVisible(devices.isEmpty());
    if (devices.isEmpty()) noLocalDevcieView->raise();
}

QVSelecteDeviceTableViewCell *QVAddLocalDeviceView::cellAt(int row) const {
    return cellOf(localTableView, row);
}

void QVAddLocalDeviceView::tableViewSelectionDidChange() {
    const QList<QListWidgetItem *> selected = localTableView->selectedItems();
    if (selected.isEmpty()) return;
    const int row = localTableView->row(selected.first());
    if (row < 0 || row >= m_localDatasource.size()) return;
    if (m_selectedDeviceRow >= 0)
        if (auto *cell = cellAt(static_cast<int>(m_selectedDeviceRow))) cell->setIsCellSelected(false);
    if (auto *cell = cellAt(row)) cell->setIsCellSelected(true);
    m_selectedDeviceInfo = m_localDatasource.at(row);
    m_selectedDeviceRow = row;
    nextButton->setEnabled(true);
}

void QVAddLocalDeviceView::beforeStepAction() {
    operate(devicechoice::OperateReloadBound);
}

void QVAddLocalDeviceView::reanginScanLocalDeviceList() {
    operate(devicechoice::OperateLoadingOn);
    QPointer<QVAddLocalDeviceView> self(this);
    QVSingletonData::sharedManager().singletonGetDeviceInfoList(
        [self](const QList<QVNasDeviceInfoPtr> &list) {
            if (!self) return;
            self->operate(devicechoice::OperateLoadingOff);
            self->setShowDeviceList(list);
        });
}

void QVAddLocalDeviceView::nextStepAction() {
    if (m_selectedDeviceInfo && m_selectedDeviceRow >= 0) startConnectDevice(m_selectedDeviceInfo);
}

void QVAddLocalDeviceView::startConnectDevice(const QVNasDeviceInfoPtr &device) {
    operate(devicechoice::OperateLoadingOn);
    m_selectedDeviceInfo = device;
    QPointer<QVAddLocalDeviceView> self(this);
    QVSingletonData &session = QVSingletonData::sharedManager();
    session.setModuleCompletionHandler([self](QVModuleCompletionCode code) {
        if (!self) return;
        if (devicechoice::localConnectNext(code).kind == devicechoice::LocalConnectNext::Bind) {
            // Connected: bind and log in under the same overlay.
            QVSingletonData::sharedManager().serviceBindFirstGetDeviceStatus(self->m_selectedDeviceInfo);
            return;
        }
        self->processBindAndLoginFinish(code);
    });
    session.qvStartConnectDevice(device, false);
}

void QVAddLocalDeviceView::processBindAndLoginFinish(uint64_t code) {
    operate(devicechoice::OperateLoadingOff);
    const devicechoice::LocalConnectNext next = devicechoice::localConnectNext(code);
    switch (next.kind) {
        case devicechoice::LocalConnectNext::MainWindow:
            if (auto &user = QVSingletonData::sharedManager().userInfo) {
                user->setBindDeviceId(m_selectedDeviceInfo->device_id);
                user->setBindDeviceType(m_selectedDeviceInfo->device_type);
            }
            if (openMainWindow) openMainWindow(m_selectedDeviceInfo);
            return;
        case devicechoice::LocalConnectNext::LoginFailed:
            QVPrivateTools::showPromptBox(text("QV_MDNS_Device_Login_Fail"));
            return;
        case devicechoice::LocalConnectNext::ErrorView:
            operate(next.operate);
            return;
        case devicechoice::LocalConnectNext::Bind:
        case devicechoice::LocalConnectNext::Failed:
            // Not left without a word: the list stays, and a prompt says the connect failed.
            QVPrivateTools::showPromptBox(text("QV_Device_Choice_Connect_Failed"));
            return;
    }
}

// ---- no bound device ----

QVNoBindDeviceView::QVNoBindDeviceView(QWidget *parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    messageLabel = centredLabel(this, QRect(40, 90, 420, 60), 15);
    messageLabel->setObjectName(QStringLiteral("choice.noDevice"));
    messageLabel->setText(text("QV_Device_Choice_No_Device"));
    addButton = new QVBlueButton(this);
    addButton->setObjectName(QStringLiteral("choice.addFirst"));
    addButton->setText(text("QV_MDNS_Btn_Add_New"));
    addButton->setGeometry(165, 180, 170, 36);
    connect(addButton, &QAbstractButton::clicked, this, &QVNoBindDeviceView::addNewTesseraDeviceButtonAction);
}

void QVNoBindDeviceView::addNewTesseraDeviceButtonAction() {
    if (m_operateHandle) m_operateHandle(devicechoice::OperateLocalList);
}

// ---- connect error ----

QVConnectErrorView::QVConnectErrorView(QWidget *parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    errorMsgLab = centredLabel(this, QRect(40, 90, 420, 70), 15);
    errorMsgLab->setObjectName(QStringLiteral("choice.error"));
    okButton = new QVBlueButton(this);
    okButton->setObjectName(QStringLiteral("choice.errorOk"));
    okButton->setText(text("QV_Control_Definite"));
    okButton->setGeometry(190, 190, 120, 36);
    connect(okButton, &QAbstractButton::clicked, this, &QVConnectErrorView::defineButtonAction);
}

void QVConnectErrorView::defineButtonAction() {
    if (m_operateHandle) m_operateHandle(devicechoice::OperateLoadingOn);
    QPointer<QVConnectErrorView> self(this);
    QVSingletonData::sharedManager().singletonLogoutDevice([self](bool) {
        if (self) self->logoutFinish();
    });
}

void QVConnectErrorView::logoutFinish() {
    if (!m_operateHandle) return;
    m_operateHandle(devicechoice::OperateLoadingOff);
    m_operateHandle(devicechoice::OperateReloadBound);
}
