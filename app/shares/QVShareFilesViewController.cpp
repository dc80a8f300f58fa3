/*
 * Lists the links that have been shared and lets the user cancel, copy or open them. A load runs
 * as a job whose answer becomes a ShareListPage; handleReply puts its rows in the model, from
 * which the cells paint. Cancelling works through a queue, one request at a time, and ends with a
 * reload that shows which links are really gone. m_inCancelShareFile is up for the whole run and
 * holds off reloads, selection changes and further cancels, so it must be lowered before that last
 * reload. Notifications about the session and the token repeat loads that failed for those
 * reasons.
 */
#include "shares/QVShareFilesViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "appkit/Workspace.h"
#include "jobs/QVRequestJob.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/logic/QVShareTexts.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"
#include "updater/logic/QVUpdateCheck.h"
#include "views/QVListStateView.h"
#include "views/QVTableView.h"

namespace {
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// An invalid index or an empty row gives a null pointer, so callers test the result.
QVNasShareFileInfoPtr shareOf(const QModelIndex &index) {
    return index.data(QVShareFilesModel::ShareRole).value<QVNasShareFileInfoPtr>();
}

// One source for the whole process: once set, it supplies the list in place of the storage service
// for any controller.
QVShareFilesViewController::ListSource &listSource() {
    static QVShareFilesViewController::ListSource source;
    return source;
}

// The services throw before the SDK service has started, so this is asked before one is fetched
// directly.
bool servicesStarted() {
    return QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService();
}

// The links of one answer, taken out of the reply on the thread that answered.
struct ShareListPage {
    QList<QVNasShareFileInfoPtr> rows;
    static ShareListPage fromResponse(const QVNasResponseInfoPtr &r) {
        ShareListPage page;
        page.rows = qvReplyData<QList<QVNasShareFileInfoPtr>>(r);
        return page;
    }
};
using ShareListJob = QVRequestJob<ShareListPage>;
}  // namespace

// ---- model ----

int QVShareFilesModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children, so the answer
    // there is 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int QVShareFilesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVShareFilesModel::data(const QModelIndex &index, int role) const {
    if (index.row() < 0 || index.row() >= m_rows.size()) return {};
    const QVNasShareFileInfoPtr &s = m_rows[index.row()];
    if (!s) return {};
    // The share itself is answered for any column, so a caller can use whichever index of the row
    // it has.
    if (role == ShareRole) return QVariant::fromValue(s);
    // Milliseconds to whole seconds, the unit in which shareCreateTime is read below.
    const int64_t now = plat::Clock::nowMs() / 1000;
    const sharetext::Validity validity = sharetext::validity(*s, now);
    // Two signs of expiry are kept apart. This role follows the status stored in the share and
    // answers in any column; ExpiredRole + 1 follows the validity worked out with the current time
    // and answers in the state column alone.
    if (role == ExpiredRole) return s->shareStatus == 2;
    switch (index.column()) {
        case NameColumn:
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return sharetext::title(*s);
            break;
        case CreateTimeColumn:
            // The C locale keeps the digits the same in any language, while the time is shown in
            // the system's zone.
            if (role == Qt::DisplayRole)
                return QLocale::c().toString(
                    QDateTime::fromSecsSinceEpoch(static_cast<qint64>(s->shareCreateTime),
                                                  QTimeZone::systemTimeZone()),
                    QStringLiteral("yyyy-MM-dd HH:mm"));
            break;
        case StateColumn:
            if (role == Qt::DisplayRole) return validity.text;
            if (role == ExpiredRole + 1) return validity.expired;
            break;
        default:
            break;
    }
    return {};
}

QVariant QVShareFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == NameColumn) return loc("QV_Share_Column_Name");
    if (section == CreateTimeColumn) return loc("QV_Share_Column_Created");
    if (section == StateColumn) return loc("QV_Share_Column_Validity");
    return {};
}

// A full reset, so the views drop the indexes and the selection they had for the old rows.
void QVShareFilesModel::setRows(const QList<QVNasShareFileInfoPtr> &rows) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// ---- cells ----

QVShareFileNameCell::QVShareFileNameCell(QAbstractItemView *view, QVShareFileNameCellDelegate *delegate)
    : QStyledItemDelegate(view), m_view(view), m_delegate(delegate) {}

// The box is 16 by 16, 8 from the left and centred in height. In a cell of height 52 at the origin
// the centre is 25, so the box runs from 17 to 32. Painting and clicking both use this rectangle,
// which keeps the target where the box is seen.
QRect QVShareFileNameCell::checkBoxRect(const QRect &cell) {
    return QRect(cell.left() + 8, cell.center().y() - 8, 16, 16);
}

// The style draws only the panel behind the cell, so selection and hover look as in other tables.
// The box and the two lines of text are drawn by hand over it; a null share leaves just the panel.
void QVShareFileNameCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    const QVNasShareFileInfoPtr share = shareOf(index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    if (!share) return;
    const QRect r = option.rect;
    QStyleOptionButton box;
    box.rect = checkBoxRect(r);
    // The tick is a picture of the row's selection, with no state of its own to keep in step.
    box.state = QStyle::State_Enabled |
                (option.state & QStyle::State_Selected ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
    const bool expired = share->shareStatus == 2;
    // In a cell that starts at 0 the box ends at 23 and the text begins at 33; its width then
    // leaves 6 free at the right edge.
    const int x = box.rect.right() + 10;
    const int w = r.right() - x - 6;
    painter->save();
    QFont titleFont = option.font;
    titleFont.setPixelSize(13);
    painter->setFont(titleFont);
    painter->setPen(expired ? QVColors::expiredText() : QVColors::rowText());
    // In a 52-pixel row the title has 24 pixels from 4 down and sits at their bottom, and the
    // subtitle has 20 pixels from 27 down and sits at their top, so the two lines meet near the
    // middle.
    const QRect titleRect(x, r.top() + 4, w, r.height() / 2 - 2);
    painter->drawText(titleRect, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine,
                      QFontMetrics(titleFont).elidedText(sharetext::title(*share), Qt::ElideMiddle, w));
    // The subtitle: the password line first for a protected link, then the link, underlined.
    QFont subFont = option.font;
    subFont.setPixelSize(11);
    const QColor linkColor = expired ? QVColors::expiredText() : QVColors::accent();
    painter->setPen(linkColor);
    const QRect subRect(x, r.center().y() + 2, w, r.height() / 2 - 6);
    QString prefix =
        share->shareHasPw ? sharetext::passwordText(share->sharePw) + QStringLiteral("  ") : QString();
    const QFontMetrics fm(subFont);
    // The password line is cut to the cell first and the link gets what remains. With 300 pixels
    // and a prefix of 90 the link has 210; a prefix that fills the cell leaves it 0, never a
    // negative width.
    prefix = fm.elidedText(prefix, Qt::ElideRight, w);
    painter->setFont(subFont);
    painter->drawText(subRect, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine, prefix);
    const int used = fm.horizontalAdvance(prefix);
    QFont underlined = subFont;
    underlined.setUnderline(true);
    painter->setFont(underlined);
    const QRect linkRect(x + used, subRect.top(), std::max(0, w - used), subRect.height());
    painter->drawText(
        linkRect, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine,
        QFontMetrics(underlined)
            .elidedText(sharetext::linkText(share->shareUrl), Qt::ElideRight, linkRect.width()));
    painter->restore();
}

// Takes over the mouse on the check box. The press and the double click are only marked as
// handled, and the release makes the change, so one click toggles once. Events elsewhere in the
// cell go to the base class.
bool QVShareFileNameCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                      const QStyleOptionViewItem &option, const QModelIndex &index) {
    // Four pixels more on each side make the target 24 by 24 around the 16-pixel box.
    const QRect box = checkBoxRect(option.rect).adjusted(-4, -4, 4, 4);
    const auto type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        box.contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
        return true;
    if (type == QEvent::MouseButtonRelease &&
        box.contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        // The present state is read from the selection, and its opposite is passed to the
        // delegate, which does the selecting. The cell changes nothing itself, so the delegate can
        // ignore the click during a cancel run.
        const bool ticked = m_view && m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
        if (m_delegate) m_delegate->shareFileNameCellClickedCheckBoxWithState(this, !ticked, index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void QVShareFileSingleTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const {
    // initStyleOption supplies the display text, which is then taken out of the option; the style
    // draws the panel and the text is drawn below in its own colour.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    // The date column knows only ExpiredRole, so it turns grey by the stored status. The state
    // column also turns grey when the computed validity says the link has expired.
    const bool grey = index.data(QVShareFilesModel::ExpiredRole).toBool() ||
                      index.data(QVShareFilesModel::ExpiredRole + 1).toBool();
    painter->save();
    painter->setPen(grey ? QVColors::expiredText() : QVColors::rowText());
    painter->drawText(option.rect.adjusted(6, 0, -4, 0),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, option.rect.width() - 10));
    painter->restore();
}

// ---- controller ----

QVShareFilesViewController::QVShareFilesViewController(QWidget *parent) : BaseViewController(parent) {}

// The filters come off and the table goes while this object is still whole. Left to the QWidget
// destructor, the table would be destroyed after the members that its connected slots and the
// event filter use.
QVShareFilesViewController::~QVShareFilesViewController() {
    if (m_viewport) m_viewport->removeEventFilter(this);
    m_viewport = nullptr;
    if (m_moreAboutShareLab) m_moreAboutShareLab->removeEventFilter(this);
    delete m_tableView;
}

// An empty source gives the list back to the storage service, since loadDataComplate tests it
// before use.
void QVShareFilesViewController::setListSource(ListSource source) {
    listSource() = std::move(source);
}

QString QVShareFilesViewController::helpHost() {
    return QVUpdateCheck::updateHost().host();
}

// Builds the screen from top to bottom, connects it and then starts the first load. The load comes
// after the model, the table and the list state exist, because loadDataComplate and handleReply
// use them without testing.
void QVShareFilesViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVShareFilesViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    m_selectedAllBtn = new QCheckBox(loc("QV_Share_Select_All"), this);
    m_selectedAllBtn->setObjectName(QStringLiteral("selectedAllBtn"));
    m_cancelShareBtn = new QPushButton(appkit::imageNamed(QStringLiteral("share_cancel")),
                                       loc("QV_Share_Cancel_Share"), this);
    m_cancelShareBtn->setObjectName(QStringLiteral("cancelShareBtn"));
    // Nothing is selected yet; tableViewSelectionDidChange enables the button with the first
    // selected row.
    m_cancelShareBtn->setEnabled(false);
    m_refreshBtn = new QPushButton(appkit::imageNamed(QStringLiteral("transport_refresh")),
                                   loc("QV_Device_Choice_Refresh"), this);
    m_refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    top->addWidget(m_selectedAllBtn);
    top->addWidget(m_cancelShareBtn);
    top->addStretch(1);
    top->addWidget(m_refreshBtn);
    column->addLayout(top);

    // The bordered table.
    auto *border = new QFrame(this);
    border->setObjectName(QStringLiteral("backGoundBorderView"));
    border->setFrameShape(QFrame::Box);
    QPalette borderPalette = border->palette();
    borderPalette.setColor(QPalette::WindowText, QVColors::shareFrame());
    borderPalette.setColor(QPalette::Window, Qt::white);
    border->setPalette(borderPalette);
    border->setAutoFillBackground(true);
    auto *inner = new QVBoxLayout(border);
    inner->setContentsMargins(1, 1, 1, 1);
    m_tableView = new QVTableView(border);
    m_tableView->setObjectName(QStringLiteral("shares.list"));
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_model = new QVShareFilesModel(this);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegateForColumn(QVShareFilesModel::NameColumn,
                                          new QVShareFileNameCell(m_tableView, this));
    m_tableView->setItemDelegateForColumn(QVShareFilesModel::CreateTimeColumn,
                                          new QVShareFileSingleTextCell(m_tableView));
    m_tableView->setItemDelegateForColumn(QVShareFilesModel::StateColumn,
                                          new QVShareFileSingleTextCell(m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    // Without mouse tracking the table would send entered only while a button is held down, and
    // the hover menu would not follow the mouse.
    m_tableView->setMouseTracking(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(52);
    QHeaderView *header = m_tableView->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QVShareFilesModel::NameColumn, QHeaderView::Stretch);
    header->setHighlightSections(false);
    m_tableView->setColumnWidth(QVShareFilesModel::CreateTimeColumn, 150);
    m_tableView->setColumnWidth(QVShareFilesModel::StateColumn, 140);
    inner->addWidget(m_tableView);
    // The list's state over the rows' area: the empty words, or the failure with "Try again"; the
    // loading animation is the screen's own.
    m_listState = new QVListState(this);
    // As a child of the viewport the view covers the rows but not the header.
    m_listStateView = new QVListStateView(m_listState, m_tableView->viewport());
    m_listStateView->setEmptyLook(QStringLiteral("Blank-page_no-content"), loc("QV_Share_Empty"));
    m_listStateView->setDrawsIndicator(false);
    connect(m_listStateView, &QVListStateView::retryRequested, this, [this] { refreshAction(); });
    // A cancel run is not part of the list's state, so it is supplied through this callback, and
    // updateListIndicator is called by hand after the flag changes.
    bindListState(m_listState, m_listStateView, [this] { return m_inCancelShareFile; });
    column->addWidget(border, 1);

    auto *bottom = new QHBoxLayout;
    m_networkFlowStateLab = new QLabel(this);
    m_networkFlowStateLab->setObjectName(QStringLiteral("networkFlowStateLab"));
    m_networkFlowStateLab->setTextFormat(Qt::PlainText);
    m_moreAboutShareLab = new QLabel(this);
    m_moreAboutShareLab->setObjectName(QStringLiteral("moreAboutShareLab"));
    m_moreAboutShareLab->setTextFormat(Qt::PlainText);
    m_moreAboutShareLab->setText(loc("QV_Share_Learn_More"));
    m_moreAboutShareLab->setAlignment(Qt::AlignCenter);
    QFont underlined = m_moreAboutShareLab->font();
    underlined.setUnderline(true);
    m_moreAboutShareLab->setFont(underlined);
    QPalette labelPalette = m_moreAboutShareLab->palette();
    QColor c = QVColors::rowText();
    c.setAlphaF(0.85f);
    labelPalette.setColor(QPalette::WindowText, c);
    m_moreAboutShareLab->setPalette(labelPalette);
    m_moreAboutShareLab->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release on it.
    m_moreAboutShareLab->installEventFilter(this);
    bottom->addWidget(m_networkFlowStateLab);
    bottom->addStretch(1);
    bottom->addWidget(m_moreAboutShareLab);
    column->addLayout(bottom);

    // One hover menu over the hovered row.
    m_operateMenuView = new QWidget(m_tableView->viewport());
    m_operateMenuView->setObjectName(QStringLiteral("operateMenuView"));
    auto *menuRow = new QHBoxLayout(m_operateMenuView);
    menuRow->setContentsMargins(0, 0, 0, 0);
    menuRow->setSpacing(4);
    m_menuCancel = new QToolButton(m_operateMenuView);
    m_menuCancel->setObjectName(QStringLiteral("cancelShareBtnClicked"));
    m_menuCancel->setIcon(appkit::imageNamed(QStringLiteral("share_cancel")));
    m_menuCancel->setToolTip(loc("QV_Share_Cancel_Share"));
    m_menuCopy = new QToolButton(m_operateMenuView);
    m_menuCopy->setObjectName(QStringLiteral("copyShareLink"));
    m_menuCopy->setIcon(appkit::imageNamed(QStringLiteral("share_copy")));
    m_menuCopy->setToolTip(loc("QV_Share_Copy_Link"));
    menuRow->addWidget(m_menuCancel);
    menuRow->addWidget(m_menuCopy);
    m_operateMenuView->adjustSize();
    m_operateMenuView->hide();

    // m_menuRow is read at the moment of the click, so one pair of buttons serves whichever row
    // the menu lies over. Type 0 cancels the link and type 1 copies it.
    connect(m_menuCancel, &QToolButton::clicked, this,
            [this] { shareFileNameCellClickedOparateMenuWithType(nullptr, 0, m_menuRow); });
    connect(m_menuCopy, &QToolButton::clicked, this,
            [this] { shareFileNameCellClickedOparateMenuWithType(nullptr, 1, m_menuRow); });
    connect(m_tableView, &QTableView::entered, this,
            [this](const QModelIndex &i) { showOperateMenuAt(i.row()); });
    m_viewport = m_tableView->viewport();
    m_viewport->installEventFilter(this);
    connect(m_cancelShareBtn, &QPushButton::clicked, this, [this] { cancelShareAction(); });
    connect(m_refreshBtn, &QPushButton::clicked, this, [this] { refreshAction(); });
    connect(m_selectedAllBtn, &QCheckBox::clicked, this, [this] { selectedAllAction(); });
    connect(m_tableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { tableviewCellDoubleClickedAction(i); });
    // A click on the header drops the selection, except during a cancel run, which keeps the one
    // it started with.
    connect(header, &QHeaderView::sectionClicked, this, [this] {
        if (!m_inCancelShareFile) m_tableView->clearSelection();
    });
    // The selection model is made by setModel, so this has to follow it. Another setModel later
    // would bring a new selection model without this connection.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });

    m_sessionObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVReconnectStateNotification), this,
        [this](const plat::Notification &) { sessionStateChanged(); }, plat::Delivery::Main);
    QPointer<QVShareFilesViewController> self(this);
    // The data usage line is asked for once the list has been answered, so the two requests go one
    // after the other.
    loadDataComplate([self] {
        if (self) self->refreshUserNetworkFlowState();
    });
    // A changed token matters here only if the usage request was refused for the old one;
    // otherwise the line is left alone.
    m_tokenObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVAccessTokenChangedNotification), this,
        [this](const plat::Notification &) {
            if (m_flowWaitsForToken) refreshUserNetworkFlowState();
        });
}

void QVShareFilesViewController::sessionStateChanged() {
    // The notification reports losing the connection as well as getting it back, and without one
    // there is nothing to ask.
    if (QVSingletonData::sharedManager().reconnectState().notConnected) return;
    // Connected: a list whose last load failed (the outage cut it) is asked again, as the other tabs' are
    // when the session is back; one shown whole, or a load under way, is left as it is.
    if (m_listState->state() == QVListState::State::Failed || m_listState->failedOverRows()) refreshAction();
}

// Starts a new load and calls block once it is answered, well or badly. A load that is cancelled
// or overtaken by a newer one does not call it, and neither does a call made during a cancel run,
// which returns at once.
void QVShareFilesViewController::loadDataComplate(std::function<void()> block) {
    if (m_inCancelShareFile) return;
    m_cancelShareBtn->setEnabled(false);
    // The model reset that brings the new rows clears the table's selection without sending
    // selectionChanged, so the row list, the button and the check box are put back here by hand.
    m_selectedIndexs.clear();
    m_selectedAllBtn->setChecked(false);
    auto *job = new ShareListJob(
        [](QVJobDone done, std::function<void(qint64, qint64)>) -> QVNasRequestInfoPtr {
            // A list source answers through the same callback as the service would. There is no
            // SDK request to hand back then, hence the null.
            if (listSource()) {
                listSource()(std::move(done));
                return nullptr;
            }
            return QVSingletonInterfaceManage::sharedManager().sendToStorage(
                std::move(done), [](QVNasStorageService &storage, QVNasCompletionBlock d) {
                    return storage.qvNasGetShareListByStartIndex(0, 0, std::move(d));
                });
        },
        &ShareListPage::fromResponse, this);
    job->setTimeoutMs(QVListState::kPageTimeoutMs);
    // Connected before the job is run, so that an answer that comes at once is not lost.
    connect(job, &QVJob::result, this,
            [this, job, block = std::move(block)](qint64 code, const QString &text) {
                if (code == kQVCancelledCode || code == kQVSupersededCode) return;  // a newer load answers
                // Called before the code is looked at, so the usage line is refreshed after a
                // failed load too.
                if (block) block();
                if (code != kQVSuccessCode) {
                    // Over rows the failure is told in a box; with none, the list's failed state says it.
                    if (m_model->rowCount() > 0)
                        QVPrivateTools::hideLoadBoxWithShowText(
                            text.isEmpty() ? QStringLiteral("Error %1").arg(code) : text);
                    return;
                }
                handleReply(job->batch().rows);
            });
    m_listState->run(job, QVListState::Kind::Reload);
}

// Takes in a good list. The hover menu goes first, because its row number belongs to the old rows.
// A failed load does not get here, so the old rows stay and the check for links still listed waits
// for the next good answer.
void QVShareFilesViewController::handleReply(const QList<QVNasShareFileInfoPtr> &rows) {
    hideOperateMenu();
    m_model->setRows(rows);
    m_listState->setRowCount(m_model->rowCount());
    // A link this screen asked to cancel and the device still lists was not cancelled.
    const QList<QVNasShareFileInfoPtr> kept = sharetext::stillListed(m_cancelAsked, rows);
    // The links are compared once and then forgotten. If A and B were asked to be cancelled and
    // the new list still has B, kept holds B and the message appears; a later reload no longer
    // mentions it.
    m_cancelAsked.clear();
    if (!kept.isEmpty()) showProgressHUDAutoDismissWithOnlyInfo(loc("QV_Share_Not_Cancelled"));
}

// Fills the line with the data used and the data allowed. It does nothing before the services have
// started, and a failure leaves the old text standing.
void QVShareFilesViewController::refreshUserNetworkFlowState() {
    if (!servicesStarted()) return;
    // Lowered before the request and raised again only by a refusal, so a token change does not
    // repeat a request that has no need of it.
    m_flowWaitsForToken = false;
    QPointer<QVShareFilesViewController> self(this);
    QVAccessTokenRenewal::call(
        [](QVNasCompletionBlock done) {
            QVSingletonInterfaceManage::sharedManager().qvNasUserService()->qvNasGetUserShareInfo(
                std::move(done));
        },
        [self](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            if (!r || r->responseCode != 0) {
                // The line stays as it was; refused for the account's token (not renewed now, or the sign-in
                // ended), it is asked for again once a new token is in place.
                const int64_t code = r ? r->responseCode : kQVNoResponseCode;
                self->m_flowWaitsForToken =
                    QVAccessTokenRenewal::accessTokenRefused(code) || code == kQVSignInExpiredCode;
                return;
            }
            // A value missing from the reply reads as 0, so both sizes are still filled in.
            const QVariantMap info = r->responseData.toMap();
            self->m_networkFlowStateLab->setText(internationalizationCopywriterProcessing(
                loc("QV_Share_Data_Usage"),
                {QVPrivateTools::formattedFileSize(info.value(QStringLiteral("curUseFlow")).toULongLong()),
                 QVPrivateTools::formattedFileSize(info.value(QStringLiteral("maxUseFlow")).toULongLong())}));
        });
}

// Copies the table's selection into m_selectedIndexs and brings the buttons, the box and the hover
// menu in line with it. Ticking a box, selecting all and clearing the selection all arrive here
// through selectionChanged, so those actions need not update the rest themselves.
void QVShareFilesViewController::tableViewSelectionDidChange() {
    // Restoring the selection below sends selectionChanged again, and this stops the method from
    // answering its own change.
    if (m_syncingSelection) return;
    if (m_inCancelShareFile) {
        // Frozen during a cancel run: the selection the run started with stays.
        m_syncingSelection = true;
        // Puts back the remembered rows over the full width and clears the rest in the same step,
        // so the user's click has no lasting effect.
        QItemSelection keep;
        for (int r : m_selectedIndexs)
            keep.select(m_model->index(r, 0), m_model->index(r, QVShareFilesModel::ColumnCount - 1));
        m_tableView->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
        m_syncingSelection = false;
        return;
    }
    m_selectedIndexs.clear();
    for (const QModelIndex &i : m_tableView->selectionModel()->selectedRows())
        if (i.row() < m_model->rowCount()) m_selectedIndexs.append(i.row());
    // selectedRows promises no order; sorted, the cancel run goes through the links from top to
    // bottom.
    std::sort(m_selectedIndexs.begin(), m_selectedIndexs.end());
    // Ticked only when the selection covers the whole list: 5 of 5 rows tick it, 4 of 5 do not.
    // The test for rows keeps an empty list, where 0 equals 0, from showing it ticked.
    m_selectedAllBtn->setChecked(m_model->rowCount() > 0 && m_selectedIndexs.size() == m_model->rowCount());
    m_cancelShareBtn->setEnabled(!m_selectedIndexs.isEmpty());
    // The hover menu is for rows that are not selected; showOperateMenuAt turns selected ones away
    // by the same test.
    if (m_menuRow >= 0 && m_selectedIndexs.contains(m_menuRow)) hideOperateMenu();
    // The check boxes are painted from the selection, so the rows are drawn again.
    m_tableView->viewport()->update();
}

void QVShareFilesViewController::shareFileNameCellClickedCheckBoxWithState(QObject *cell, bool state,
                                                                           int64_t rowIndex) {
    (void)cell;
    if (m_inCancelShareFile) return;  // the box stays as it was
    const QModelIndex index = m_model->index(static_cast<int>(rowIndex), 0);
    if (!index.isValid()) return;
    // Rows widens the single index to the whole row, and without a Clear flag the other rows keep
    // their state. The remaining updates follow from selectionChanged.
    m_tableView->selectionModel()->select(
        index,
        (state ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void QVShareFilesViewController::selectedAllAction() {
    if (m_inCancelShareFile) {
        // clicked arrives after the box has changed, so during a cancel run it is turned back.
        // setChecked does not send clicked, so this does not come round again.
        m_selectedAllBtn->setChecked(!m_selectedAllBtn->isChecked());
        return;
    }
    if (m_selectedAllBtn->isChecked())
        m_tableView->selectAll();
    else
        m_tableView->clearSelection();
}

void QVShareFilesViewController::refreshAction() {
    if (m_inCancelShareFile) return;
    m_selectedAllBtn->setChecked(false);
    // A row number may stand for another link after the reload, so the selection does not outlive
    // the old rows.
    m_tableView->clearSelection();
    QPointer<QVShareFilesViewController> self(this);
    loadDataComplate([self] {
        if (self) self->refreshUserNetworkFlowState();
    });
}

// Asks the same question for one link and for several. Either callback may be empty: the hover
// menu passes no second one, so a refusal there changes nothing.
void QVShareFilesViewController::askToCancel(std::function<void()> yes, std::function<void()> no) {
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("shares.cancelConfirm");
    sheet.text = loc("QV_Remind_Tips");
    sheet.details = loc("QV_MAC_Share_Remind_Delete");
    sheet.okTitle = loc("QV_Control_Definite");
    sheet.cancelTitle = loc("QV_Control_Cancel");
    appkit::openConfirmSheet(this, sheet, [yes = std::move(yes), no = std::move(no)](bool confirmed) {
        if (confirmed && yes) yes();
        if (!confirmed && no) no();
    });
}

void QVShareFilesViewController::shareFileNameCellClickedOparateMenuWithType(QObject *cell, int64_t type,
                                                                             int64_t rowIndex) {
    (void)cell;
    // The row is -1 while the hover menu is hidden, and the list may have become shorter since it
    // was shown.
    if (rowIndex < 0 || rowIndex >= m_model->rowCount()) return;
    // The question carries the share itself and not its row, so a reload while the sheet is open
    // cannot turn the answer on another link.
    const QVNasShareFileInfoPtr share = m_model->rows().at(static_cast<int>(rowIndex));
    if (type == 1) return copyShare(share);
    // Copying, handled above, stays possible during a cancel run; a second cancel does not.
    if (type != 0 || m_inCancelShareFile) return;
    QPointer<QVShareFilesViewController> self(this);
    askToCancel(
        [self, share] {
            if (self) self->cancelOne(share);
        },
        nullptr);
}

void QVShareFilesViewController::cancelOne(const QVNasShareFileInfoPtr &share) {
    // Tested again here, because another run may have begun while the question was open.
    if (m_inCancelShareFile || !share) return;
    m_cancelQueue = {share};
    m_inCancelShareFile = true;
    updateListIndicator();
    cancelNext();
}

void QVShareFilesViewController::cancelShareAction() {
    if (m_inCancelShareFile || m_selectedIndexs.isEmpty()) return;
    QPointer<QVShareFilesViewController> self(this);
    askToCancel(
        [self] {
            if (!self || self->m_inCancelShareFile) return;
            self->m_cancelQueue.clear();
            // The queue is filled when the answer comes, not when the question is put, so the rows
            // are checked against the model as it stands then.
            for (int r : self->m_selectedIndexs)
                if (r >= 0 && r < self->m_model->rowCount())
                    self->m_cancelQueue.append(self->m_model->rows().at(r));
            self->m_inCancelShareFile = true;
            self->updateListIndicator();
            self->cancelNext();
        },
        [self] {
            if (self) self->m_tableView->clearSelection();
        });
}

// Sends the first link of the queue and is called again by that job's result, until the queue is
// empty. With links A, B and C it runs four times: three requests, then the end of the run.
void QVShareFilesViewController::cancelNext() {
    if (m_cancelQueue.isEmpty()) return endCancelRun();
    const QVNasShareFileInfoPtr share = m_cancelQueue.takeFirst();
    // Noted before the outcome is known, since the answer's code is not used. Whether the link is
    // gone is decided by handleReply from the reloaded list.
    m_cancelAsked.append(share);
    // One after the other: the next link goes when this one has been answered, whatever the answer.
    auto *job = new QVOperationJob(
        [share](QVJobDone done, std::function<void(qint64, qint64)>) -> QVNasRequestInfoPtr {
            // The job is answered with a null reply instead of being left open. Its result still
            // comes, so the queue moves on and the run ends; without it the screen would stay
            // frozen.
            if (!servicesStarted()) {
                done(nullptr);
                return nullptr;
            }
            return QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasCancelShareByShareInfo(share, std::move(done));
        },
        {}, this);
    connect(job, &QVJob::result, this, [this] { cancelNext(); });
    job->start();
}

// The flag must go down first. While it is up, tableViewSelectionDidChange would put the cleared
// selection back and loadDataComplate would return without loading.
void QVShareFilesViewController::endCancelRun() {
    m_inCancelShareFile = false;
    m_tableView->clearSelection();
    QPointer<QVShareFilesViewController> self(this);
    loadDataComplate([self] {
        if (self) self->refreshUserNetworkFlowState();
    });
    updateListIndicator();
}

// Gives the link and its password to clipboardText. A null share or an empty text leaves the
// clipboard as it was and reports a failure.
void QVShareFilesViewController::copyShare(const QVNasShareFileInfoPtr &share) {
    const QString text = share ? sharetext::clipboardText(share->shareUrl, share->sharePw) : QString();
    if (text.isEmpty()) {
        QVPrivateTools::showLoadBoxAutoDisappearWithShowText(loc("QV_SetUI_Failed_Operation"), this, false);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    QVPrivateTools::showLoadBoxAutoDisappearWithShowText(loc("QV_SetUI_Success_Operation"), this, false);
}

void QVShareFilesViewController::tableviewCellDoubleClickedAction(const QModelIndex &index) {
    const QVNasShareFileInfoPtr share = shareOf(index);
    // Only web addresses go to the browser: a device could hand out any scheme.
    if (share && sharetext::isWebAddress(share->shareUrl)) appkit::Workspace::openURL(QUrl(share->shareUrl));
}

void QVShareFilesViewController::moreAboutShareAction() {
    // The help page is looked for on the host that serves the updates, which helpHost takes from
    // QVUpdateCheck.
    appkit::Workspace::openURL(sharetext::helpPageUrl(helpHost()));
}

void QVShareFilesViewController::showOperateMenuAt(int row) {
    // Rows outside the list and selected rows get no menu, and one left over from another row is
    // taken away.
    if (row < 0 || row >= m_model->rowCount() || m_selectedIndexs.contains(row)) return hideOperateMenu();
    const QRect cell = m_tableView->visualRect(m_model->index(row, QVShareFilesModel::NameColumn));
    m_menuRow = row;
    m_operateMenuView->adjustSize();
    // visualRect speaks in viewport coordinates, and the menu is a child of the viewport, so they
    // fit as they are. A cell that ends at 499 puts a menu 56 wide at 435, 8 short of the edge.
    m_operateMenuView->move(cell.right() - m_operateMenuView->width() - 8,
                            cell.center().y() - m_operateMenuView->height() / 2);
    m_operateMenuView->show();
    m_operateMenuView->raise();
}

void QVShareFilesViewController::hideOperateMenu() {
    // With -1 the row test in shareFileNameCellClickedOparateMenuWithType fails, so a late click
    // on a menu button does nothing.
    m_menuRow = -1;
    // A resize can come before viewDidLoad has made the menu, hence the test.
    if (m_operateMenuView) m_operateMenuView->hide();
}

// Serves two watched widgets: the help label, whose release opens the page and goes no further,
// and the table's viewport. The hover menu is a child of the viewport, so moving onto its buttons
// is not a Leave and does not hide it.
bool QVShareFilesViewController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_moreAboutShareLab && event->type() == QEvent::MouseButtonRelease) {
        moreAboutShareAction();
        return true;
    }
    // Compared, never called: the filter also sees the viewport while the table goes away.
    if (watched == m_viewport && event->type() == QEvent::Leave) hideOperateMenu();
    return BaseViewController::eventFilter(watched, event);
}

void QVShareFilesViewController::hideEvent(QHideEvent *event) {
    BaseViewController::hideEvent(event);
    // The selection is dropped when the screen is left, but a cancel run goes on in the background
    // and keeps its own.
    if (!m_inCancelShareFile && !m_selectedIndexs.isEmpty()) m_tableView->clearSelection();
}

void QVShareFilesViewController::resizeEvent(QResizeEvent *event) {
    BaseViewController::resizeEvent(event);
    // The menu was placed for the old column width; it comes back in the right place when the
    // mouse next enters a row.
    hideOperateMenu();
}
