/*
 * Draws the panels of the device choice window: the account's devices, the devices found on the
 * local network, the message for an account without a device, and the message after a failed
 * connect. Rows are list items that carry words, with a cell widget laid over each to draw it; a
 * panel keeps the marked row and its device beside the list and must reset them when the rows are
 * rebuilt. What the window has to do next goes out as an operate code through m_operateHandle, or
 * through a callback such as openMainWindow. A connect runs as a QVSessionSequence job: the panel
 * hooks up to its ending first, then starts it, and functions of devicechoice turn the ending's
 * code into the next step. Answers may come after a panel has gone, so callbacks hold it weakly or
 * end with it.
 */
#include "devicechoice/QVDeviceChoicePanels.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "model/QVNasResponseInfo.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace {

// The fixed positions below are worked out for this size: content starts at x = 30 and is 440
// wide, which leaves 30 on the right of the 500.
constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 330;
// Used both for an item's size hint and for the cell laid over it; the two have to agree or cells
// would overlap or leave gaps.
constexpr int kRowHeight = 44;

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// What the connect said about its failure (a parameter error, a bind refused, a device login failed), in a
// passing box before the panel shows its next state; an ending without words shows none.
// Follows a connect's ending: its words (if any) are shown first, also when the view has gone meanwhile,
// then `next` runs while `view` lives (the view is the receiver: once gone, nothing of it is called).
void followEnding(QVSessionSequence *job, QObject *view, std::function<void(QVModuleCompletionCode)> next) {
    // Qt calls the slots of one signal in the order they were connected, so this connect has to
    // stay above the next one for the words to come first. The job itself is the receiver here,
    // which is why the words do not depend on the view.
    QObject::connect(job, &QVSessionSequence::ended, job, [](quint64, const QString &words) {
        if (!words.isEmpty()) QVPrivateTools::showPromptBox(words);
    });
    // Callers start the job after this function returns; an ending emitted from within start()
    // therefore still finds both slots.
    QObject::connect(job, &QVSessionSequence::ended, view,
                     [next = std::move(next)](quint64 code, const QString &) { next(code); });
}

// Marks a device that cannot be chosen: the name of such a row, and the word for its offline
// state.
QColor lightGrey() {
    return QColor(170, 170, 170);
}

// The frame colour of a focused control.
QColor focusColour() {
    return QVColors::focusFrame();
}

// The row's background is styled by a style sheet, which its children inherit: colours go the same way.
void setTextColour(QWidget *w, const QColor &c) {
    // Replaces the widget's whole style sheet, so it suits widgets that have no other rules of
    // their own. The colour goes in as #rrggbb (170, 170, 170 becomes #aaaaaa); an alpha value
    // would be lost.
    w->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(c.name()));
}

// The size is set in pixels, as the geometry is, so text and box keep their proportion whatever
// the default point size. Long translations wrap inside the given box, but the box does not grow.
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
    // applyBackground selects this widget by the name #cellBackground, which keeps the border off
    // the labels inside it. Change the name in both places or the row loses its background and
    // frame.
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
    // Not a Tab stop of its own: the keyboard unbinds the list's row with Delete (which asks first).
    unbindButton->setFocusPolicy(Qt::NoFocus);
    // The cell does not unbind by itself: the click ends in the handler given by
    // setUnbindDeviceHandle, and the panel asks and sends the request.
    connect(unbindButton, &QAbstractButton::clicked, this, &QVSelecteDeviceTableViewCell::unbindDevice);
    stateIcon = new QLabel(cellBackgroupView);
    stateIcon->setObjectName(QStringLiteral("choice.stateIcon"));
    stateLabel = new QLabel(cellBackgroupView);
    stateLabel->setObjectName(QStringLiteral("choice.state"));
    QFont sf = stateLabel->font();
    sf.setPixelSize(12);
    stateLabel->setFont(sf);
    // Draws the first background and the unticked box. It works on cellBackgroupView and
    // imageView, so it has to come after both are made.
    setIsCellSelected(false);
}

// Picks picture, word and colour in one place, then applies them together, so nothing of the
// former state is left. None leaves both pointers null, which empties and hides the icon and the
// label. Offline is the one state in light grey; the others keep the darker 100, 100, 100.
void QVSelecteDeviceTableViewCell::setState(State state) {
    m_state = state;
    const char *image = nullptr;
    const char *key = nullptr;
    QColor colour(100, 100, 100);
    switch (state) {
        case State::None:
            break;
        case State::Online:
            image = "device_state_online";
            key = "QV_Device_State_Online";
            break;
        case State::Offline:
            image = "device_state_offline";
            key = "QV_Device_State_Offline";
            colour = lightGrey();
            break;
        case State::OnThisNetwork:
            image = "device_state_lan";
            key = "QV_Device_State_On_This_Network";
            break;
        case State::AlreadyBound:
            image = "device_state_bound";
            key = "QV_Device_State_Bound";
            break;
    }
    stateIcon->setPixmap(image ? appkit::imageNamed(QString::fromLatin1(image)) : QPixmap());
    stateLabel->setText(key ? text(key) : QString());
    setTextColour(stateLabel, colour);
    stateIcon->setVisible(image != nullptr);
    stateLabel->setVisible(key != nullptr);
}

void QVSelecteDeviceTableViewCell::setIsCellFocused(bool focused) {
    // The panel calls this for each row whenever the focus or the current row moves; leaving early
    // spares the rows that did not change a new style sheet.
    if (focused == m_focused) return;
    m_focused = focused;
    applyBackground();
}

// Shows the device and decides whether the row has a tick box. A null device leaves the row as it
// was. The box needs a choosable row whose device is online or was found on the local network: a
// bound device that is offline gets no box and a grey name.
void QVSelecteDeviceTableViewCell::setObjectValue(const QVNasDeviceInfoPtr &device) {
    if (!device) return;
    showDeviceInfo = device;
    deviceNameField->setText(device->dev_name);
    imageView->setVisible(m_choosable && (m_local || device->online));
    applyNameColour();
}

// Selection and keyboard focus are separate flags but share one style sheet, and setting it
// replaces the former one. Both are therefore read here each time: a row that is chosen and
// focused gets #dff4fd with the 2 pixel frame.
void QVSelecteDeviceTableViewCell::applyBackground() {
    // The border: light grey, drawn by the style sheet so that it keeps to the rounded background; the
    // keyboard's row in the focus colour, 2 pixels wide.
    cellBackgroupView->setStyleSheet(
        QStringLiteral("#cellBackground { background: %1; border: %2; }")
            .arg(m_selected ? QColor(223, 244, 253).name() : QStringLiteral("white"),
                 m_focused ? QStringLiteral("2px solid %1").arg(focusColour().name())
                           : QStringLiteral("1px solid rgb(220, 220, 220)")));
}

// Changes the look of this row and nothing else. The panel holds which row is chosen and has to
// unmark the old one itself.
void QVSelecteDeviceTableViewCell::setIsCellSelected(bool selected) {
    m_selected = selected;
    applyBackground();
    imageView->setPixmap(appkit::imageNamed(selected ? QStringLiteral("checkbox_s_checked_normal")
                                                     : QStringLiteral("checkbox_normal")));
}

void QVSelecteDeviceTableViewCell::setIsSelectLocalDevice(bool local) {
    m_local = local;
    unbindButton->setVisible(!local);
    // The tick box and the name's colour depend on m_local, so a device already shown is applied
    // again. Before the first device there is nothing to redo.
    if (showDeviceInfo) setObjectValue(showDeviceInfo);
}

// With false, takes the tick box away and greys the name even for an online device; used for rows
// not yet known to be the account's. The flag is kept, so a later setObjectValue comes to the same
// result.
void QVSelecteDeviceTableViewCell::setChoosable(bool choosable) {
    m_choosable = choosable;
    imageView->setVisible(choosable);
    applyNameColour();
}

void QVSelecteDeviceTableViewCell::applyNameColour() {
    // Follows the same condition as the tick box in setObjectValue: change them together, or a row
    // would look choosable by its colour and not by its box. Without a device yet, only a local
    // row counts as choosable.
    const bool accent = m_choosable && (m_local || (showDeviceInfo && showDeviceInfo->online));
    setTextColour(deviceNameField, accent ? QVColors::accent() : lightGrey());
}

void QVSelecteDeviceTableViewCell::unbindDevice() {
    // Hands over the button as well as the device; without a handler the click does nothing.
    if (m_unbindHandle) m_unbindHandle(showDeviceInfo, unbindButton);
}

// Rows are laid out by hand: the list gives each its width. The state sits before the unbind button (or
// at the row's end where there is none).
class CellLayout {
  public:
    // Icon and word share this width: 16 for the icon and 6 of gap, which leaves 108 for the word.
    static constexpr int kStateWidth = 130;
    // The name takes what the state and the button leave. At a width of 420 with an unbind button
    // the state runs from 186 to 316, the button from 320 to 408, and the name gets 138. Without
    // the button the state moves to 278 to 408 and the name gets 230.
    static void place(QVSelecteDeviceTableViewCell *c, int width, bool withUnbind) {
        const int stateRight = withUnbind ? width - 104 : width - 12;
        const int stateLeft = stateRight - kStateWidth;
        c->cellBackgroupView->setGeometry(0, 0, width, kRowHeight);
        c->imageView->setGeometry(12, (kRowHeight - 20) / 2, 20, 20);
        c->deviceNameField->setGeometry(42, 0, stateLeft - 42 - 6, kRowHeight);
        c->stateIcon->setGeometry(stateLeft, (kRowHeight - 16) / 2, 16, 16);
        c->stateLabel->setGeometry(stateLeft + 22, 0, kStateWidth - 22, kRowHeight);
        c->unbindButton->setGeometry(width - 100, (kRowHeight - 28) / 2, 88, 28);
    }
};

namespace {

// One row of either list: the item carries the row as words (for scripts and screen readers), the cell
// draws over it.
QVSelecteDeviceTableViewCell *addDeviceRow(QListWidget *list, const QVNasDeviceInfoPtr &device,
                                           const QString &words, bool local) {
    list->ensurePolished();  // the style sheet's border narrows the viewport
    // The list puts its spacing on both sides of an item; taking it off twice makes the row fit,
    // so nothing is cut off at the right, where the list has no scroll bar.
    const int width = list->contentsRect().width() - 2 * list->spacing();
    auto *item = new QListWidgetItem(words);
    // The list would paint the item's words as well as the cell's labels; made transparent, they
    // can still be read from the item without being seen.
    item->setForeground(Qt::transparent);
    item->setSizeHint(QSize(width, kRowHeight));
    list->addItem(item);
    auto *cell = new QVSelecteDeviceTableViewCell;
    CellLayout::place(cell, width, !local);
    cell->setIsSelectLocalDevice(local);
    cell->setObjectValue(device);
    // The item has to be in the list before it can be given a widget. The list then owns the cell
    // and deletes it with its item, so the returned pointer is good until the list is next
    // cleared.
    list->setItemWidget(item, cell);
    return cell;
}

// Both device lists get their look here, so rows from addDeviceRow fit either. The transparent
// border of the unfocused list is as wide as the focus frame, so the rows do not shift when the
// focus comes or goes.
void styleDeviceList(QListWidget *list) {
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(5);  // 10 between rows
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cells draw the marked row; the list's own highlight stays out of the way. The list with the
    // focus is framed in the focus colour (its keyboard row as well, by the cell).
    list->setStyleSheet(QStringLiteral("QListWidget { background: white; border: 2px solid transparent; }"
                                       "QListWidget:focus { border: 2px solid %1; }"
                                       "QListWidget::item:selected { background: transparent; }")
                            .arg(focusColour().name()));
}

// Gives null for a row that has no cell, so callers test the result before using it.
QVSelecteDeviceTableViewCell *cellOf(QListWidget *list, int row) {
    return qobject_cast<QVSelecteDeviceTableViewCell *>(list->itemWidget(list->item(row)));
}

// Frames the list's keyboard row while the list has the focus.
void frameKeyboardRow(QListWidget *list) {
    // Without the focus the row becomes -1, which equals no index, and the loop takes the frame
    // off each row.
    const int current = list->hasFocus() ? list->currentRow() : -1;
    for (int i = 0; i < list->count(); ++i)
        if (auto *cell = cellOf(list, i)) cell->setIsCellFocused(i == current);
}

// A click only chooses a row; a double click on a row that could be chosen presses Next (when it can be
// pressed), as Return does. The list's "activated" is not listened to: a desktop set to open items on a
// single click (its style hint) emits it for a click.
void connectOnDoubleClick(QListWidget *list, QAbstractButton *next) {
    // The item must be selected and Next enabled, so a double click on an offline device, or on a
    // row that cannot be selected, does nothing. The button is the receiver: the connection ends
    // with either the list or the button.
    QObject::connect(list, &QAbstractItemView::doubleClicked, next, [list, next](const QModelIndex &index) {
        const QListWidgetItem *item = list->item(index.row());
        if (item != nullptr && item->isSelected() && next->isEnabled() && next->isVisible()) next->click();
    });
}

// Return and Enter on a panel: the focused button takes them, else `fallback` (when it can be pressed).
bool pressOnReturn(QWidget *panel, QKeyEvent *event, QAbstractButton *fallback) {
    // Returns false for other keys, which the caller then passes to QWidget. For Return and Enter
    // it returns true and accepts the event even when the target is disabled, so the key does not
    // travel on to a parent widget.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    auto *focused = qobject_cast<QAbstractButton *>(panel->focusWidget());
    QAbstractButton *target = focused != nullptr && panel->isAncestorOf(focused) ? focused : fallback;
    if (target != nullptr && target->isEnabled() && target->isVisible()) target->click();
    event->accept();
    return true;
}

}  // namespace

// ---- bound devices ----

QVSelectDeviceView::QVSelectDeviceView(QWidget *parent) : QWidget(parent) {
    // Builds the panel with first positions; layoutLines later moves the state lines and the list
    // to fit the texts. Some steps depend on earlier ones: the LAN line copies the cloud line's
    // font, and the reason beside Next reads whether Next is enabled.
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

    cloudStateView = new QWidget(this);
    cloudStateView->setObjectName(QStringLiteral("choice.cloudState"));
    cloudStateView->setGeometry(30, 50, 440, 34);
    cloudStateIndicator = new QVCircularIndicator(cloudStateView);
    cloudStateIndicator->setGeometry(4, 9, 16, 16);
    cloudStateLabel = new QLabel(cloudStateView);
    cloudStateLabel->setObjectName(QStringLiteral("choice.cloudStateText"));
    cloudStateLabel->setTextFormat(Qt::PlainText);
    {
        QFont f = cloudStateLabel->font();
        f.setPixelSize(13);
        cloudStateLabel->setFont(f);
    }
    setTextColour(cloudStateLabel, QColor(90, 90, 90));
    cloudStateLabel->setWordWrap(true);  // two lines where a language needs them
    cloudStateLabel->setGeometry(28, 0, 320, 34);
    cloudRetryButton = new QVButton(cloudStateView);
    cloudRetryButton->setObjectName(QStringLiteral("choice.cloudRetry"));
    cloudRetryButton->setShowHelpButtonCss();
    cloudRetryButton->setText(text("QV_List_Try_Again"));
    cloudRetryButton->setGeometry(350, 4, 90, 26);
    // Asks for the list again; unlike Refresh it leaves the chosen row (a device found here) chosen.
    connect(cloudRetryButton, &QAbstractButton::clicked, this, [this] {
        // One button serves two states, so its meaning is read at the click: after an expired
        // sign-in it leads to signing in, otherwise it loads the list again.
        operate(m_cloudRows == CloudRows::SignInExpired ? devicechoice::OperateSwitchAccount
                                                        : devicechoice::OperateReloadBound);
    });
    cloudStateView->hide();
    lanStateLabel = new QLabel(text("QV_Device_Choice_Port_Held_Bar"), this);
    lanStateLabel->setObjectName(QStringLiteral("choice.lanState"));
    lanStateLabel->setTextFormat(Qt::PlainText);
    lanStateLabel->setWordWrap(true);
    lanStateLabel->setFont(cloudStateLabel->font());
    setTextColour(lanStateLabel, QColor(90, 90, 90));
    // Hidden explicitly, so that showing the panel does not bring it up. isHidden() then serves as
    // the record of this line's state, which setDiscoveryPortHeld and layoutLines read.
    lanStateLabel->hide();

    selecDeviceTableView = new QListWidget(this);
    selecDeviceTableView->setObjectName(QStringLiteral("choice.devices"));
    selecDeviceTableView->setGeometry(30, 54, 440, 192);
    styleDeviceList(selecDeviceTableView);
    connect(selecDeviceTableView, &QListWidget::itemSelectionChanged, this,
            &QVSelectDeviceView::tableViewSelectionDidChange);
    connect(selecDeviceTableView, &QListWidget::currentRowChanged, this,
            &QVSelectDeviceView::updateFocusedRow);
    // The filter sees the list's focus changes, which move the keyboard frame, and its Delete key
    // before the list handles it.
    selecDeviceTableView->installEventFilter(this);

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
    // Nothing is chosen yet; tableViewSelectionDidChange enables it once a device that may be
    // connected is marked.
    nextButton->setEnabled(false);
    connect(nextButton, &QAbstractButton::clicked, this, &QVSelectDeviceView::nextStepButtonAction);
    connectOnDoubleClick(selecDeviceTableView, nextButton);
    nextReasonLabel = new QLabel(this);
    nextReasonLabel->setObjectName(QStringLiteral("choice.nextReason"));
    nextReasonLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont rf = nextReasonLabel->font();
    rf.setPixelSize(12);
    nextReasonLabel->setFont(rf);
    nextReasonLabel->setGeometry(30, 250, 440, 22);
    setTextColour(nextReasonLabel, QColor(110, 110, 110));
    // Puts up the first hint. It needs both nextButton and nextReasonLabel, so it stays below
    // their creation.
    updateNextReason(nullptr);
    // Tab follows the layout: the top bar, the list, then the bottom row from left to right.
    setTabOrder(refreshButton, cloudRetryButton);
    setTabOrder(cloudRetryButton, selecDeviceTableView);
    setTabOrder(selecDeviceTableView, addNewDeviceButton);
    setTabOrder(addNewDeviceButton, switchUserButton);
    setTabOrder(switchUserButton, nextButton);
    setTabOrder(nextButton, refreshButton);  // and round again
}

// Sets the line above the rows to how the account's list stands; the rows themselves are not
// touched. Loaded hides the line, Loading shows the indicator without a button, Failed and
// SignInExpired show the button without the indicator.
void QVSelectDeviceView::setCloudRows(CloudRows state) {
    m_cloudRows = state;
    const bool shown = state != CloudRows::Loaded;
    cloudStateView->setVisible(shown);
    cloudStateIndicator->setVisible(state == CloudRows::Loading);
    if (state == CloudRows::Loading)
        cloudStateIndicator->startAnimation();
    else
        cloudStateIndicator->stopAnimation();
    // layoutLines works out the same condition to decide whether the label leaves room for the
    // button; a new state with a button has to be added in both.
    const bool button = state == CloudRows::Failed || state == CloudRows::SignInExpired;
    cloudRetryButton->setVisible(button);
    cloudRetryButton->setText(
        text(state == CloudRows::SignInExpired ? "QV_Session_Sign_In_Again" : "QV_List_Try_Again"));
    cloudStateLabel->setText(state == CloudRows::Loading         ? text("QV_Device_Choice_Cloud_Loading")
                             : state == CloudRows::Failed        ? text("QV_Device_Choice_Cloud_Failed")
                             : state == CloudRows::SignInExpired ? text("QV_Session_Sign_In_Expired")
                                                                 : QString());
    // Laid out to the texts of the language shown: the button as wide as its title needs, the line beside
    // it wrapped in what is left, as high as its lines; the rows take the room below.
    layoutLines();
}

void QVSelectDeviceView::setDiscoveryPortHeld(bool held) {
    // Returns when the line already shows what is asked. isHidden() is used rather than
    // isVisible(), because a line that is meant to show is still not visible while the whole panel
    // is hidden.
    if (held == !lanStateLabel->isHidden()) return;
    lanStateLabel->setVisible(held);
    layoutLines();
}

void QVSelectDeviceView::layoutLines() {
    constexpr int kWidth = 440, kButtonHeight = 26, kGap = 8, kLeast = 34;
    int top = 50;
    if (m_cloudRows != CloudRows::Loaded) {
        const bool button = m_cloudRows == CloudRows::Failed || m_cloudRows == CloudRows::SignInExpired;
        const int buttonWidth = button ? std::max(90, cloudRetryButton->sizeHint().width() + 16) : 0;
        // While loading, the text starts right of the indicator, which ends at 20; otherwise it
        // moves to the edge.
        const int labelX = m_cloudRows == CloudRows::Loading ? 28 : 4;
        const int labelWidth = (button ? kWidth - buttonWidth - kGap : kWidth) - labelX;
        // The height follows from the width because the label wraps; a single line still gets 34,
        // which leaves room for the 26 high button.
        const int height = std::max(kLeast, cloudStateLabel->heightForWidth(labelWidth));
        cloudStateView->setGeometry(30, top, kWidth, height);
        cloudStateLabel->setGeometry(labelX, 0, labelWidth, height);
        cloudStateIndicator->setGeometry(4, (height - 16) / 2, 16, 16);
        cloudRetryButton->setGeometry(kWidth - buttonWidth, (height - kButtonHeight) / 2, buttonWidth,
                                      kButtonHeight);
        top += height + 4;
    }
    if (!lanStateLabel->isHidden()) {
        const int height = lanStateLabel->heightForWidth(kWidth - 8);
        lanStateLabel->setGeometry(34, top, kWidth - 8, height);
        top += height + 4;
    }
    // The lines take the top of the rows' room while they show.
    const int listTop = top == 50 ? 54 : top;
    selecDeviceTableView->setGeometry(30, listTop, kWidth, 246 - listTop);
}

void QVSelectDeviceView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The keyboard starts in the list, where the arrows choose.
    selecDeviceTableView->setFocus(Qt::OtherFocusReason);
}

// Says beside Next why it cannot be pressed. An offline choice comes first and names the device;
// then an enabled Next clears the text; then rows waiting for the account's list; else the hint to
// pick one. It reads nextButton's state, so callers set that before calling.
void QVSelectDeviceView::updateNextReason(const QVNasDeviceInfoPtr &offlineChoice) {
    if (offlineChoice) {
        // A long name is cut in the middle, so that the reason fits beside Next; the whole name is the tip.
        const QString name =
            nextReasonLabel->fontMetrics().elidedText(offlineChoice->dev_name, Qt::ElideMiddle, 160);
        nextReasonLabel->setText(
            internationalizationCopywriterProcessing(text("QV_Device_Choice_Offline_Reason"), {name}));
        nextReasonLabel->setToolTip(offlineChoice->dev_name);
        return;
    }
    nextReasonLabel->setToolTip(QString());
    if (nextButton->isEnabled())
        nextReasonLabel->setText(QString());
    else if (m_rowsFoundHere && !m_dataSource.isEmpty())
        nextReasonLabel->setText(text("QV_Device_Choice_Wait_Account"));
    else
        nextReasonLabel->setText(text("QV_Device_Choice_Pick_Hint"));
}

// Brings each row's words and state up to date without rebuilding, so the choice stays. Row i of
// the list belongs to entry i of m_dataSource, and the loop stops at the shorter of the two.
// Offline wins over local: a device that is not online reads Offline even when its id is among
// m_localIds.
void QVSelectDeviceView::applyRowStates() {
    for (qsizetype i = 0; i < m_dataSource.size() && i < selecDeviceTableView->count(); ++i) {
        const QVNasDeviceInfoPtr &d = m_dataSource.at(i);
        const bool local = m_localIds.contains(d->device_id);
        selecDeviceTableView->item(static_cast<int>(i))->setText(devicechoice::deviceRowText(*d, local));
        if (auto *cell = cellAt(static_cast<int>(i)))
            cell->setState(!d->online ? QVSelecteDeviceTableViewCell::State::Offline
                           : local    ? QVSelecteDeviceTableViewCell::State::OnThisNetwork
                                      : QVSelecteDeviceTableViewCell::State::Online);
    }
}

void QVSelectDeviceView::updateFocusedRow() {
    frameKeyboardRow(selecDeviceTableView);
}

// Delete acts on the list's current row, not on the marked device, so an offline device can be
// unbound too. Rows found on the network are left out, as they are not known to be bound. The key
// is consumed even when there is nothing to unbind; focus events are passed on, since the list
// needs them as well.
bool QVSelectDeviceView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == selecDeviceTableView) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) updateFocusedRow();
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
                const int row = selecDeviceTableView->currentRow();
                if (row >= 0 && row < m_dataSource.size() && !m_rowsFoundHere)
                    unbindDevice(m_dataSource.at(row));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QVSelectDeviceView::keyPressEvent(QKeyEvent *event) {
    // A focused button takes Return itself; elsewhere (the list) Return is Next, when it can be pressed.
    if (!pressOnReturn(this, event, nextButton)) QWidget::keyPressEvent(event);
}

void QVSelectDeviceView::operate(int type) const {
    if (m_operateHandle) m_operateHandle(type);
}

// Rebuilds the rows and, with keepChoice, chooses the same device again if it is still there.
// Entries must not be null, as they are read without a check.
void QVSelectDeviceView::setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices, bool keepChoice) {
    // The id is taken before the reset below, which drops the device it comes from.
    const QString chosen = keepChoice && m_selectedDeviceInfo ? m_selectedDeviceInfo->device_id : QString();
    m_selectedDeviceRow = -1;
    m_selectedDeviceInfo = nullptr;
    nextButton->setEnabled(false);
    m_dataSource = devices;
    // Holds for the rest of the method. Clearing and filling the list would otherwise call
    // tableViewSelectionDidChange and updateFocusedRow on a half-built list; both are called by
    // hand at the end instead.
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
        // Has to follow addDeviceRow, which shows the button for any row that is not local.
        cell->unbindButton->setVisible(!m_rowsFoundHere);  // not known to be bound yet
        // Not known to be the account's: not to be chosen.
        if (m_rowsFoundHere) {
            QListWidgetItem *item = selecDeviceTableView->item(selecDeviceTableView->count() - 1);
            // The row stays enabled, so the arrows still reach it, but it can no longer enter the
            // selection that tableViewSelectionDidChange reads.
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            cell->setChoosable(false);
        }
    }
    applyRowStates();
    updateFocusedRow();
    updateNextReason(nullptr);
    if (chosen.isEmpty()) return;
    // Compared by id, since the device may be a new object at another place: one chosen at row 2
    // and now listed at row 0 is chosen at row 0. If it is gone, nothing is chosen and Next stays
    // off; if it is now offline, the handler leaves Next off and says why.
    for (qsizetype i = 0; i < devices.size(); ++i)
        if (devices.at(i)->device_id == chosen) {
            selecDeviceTableView->setCurrentRow(static_cast<int>(i));  // its signals are blocked here:
            tableViewSelectionDidChange();                             // marked as a click marks it
            updateFocusedRow();
            break;
        }
}

// An equal set ends here. A new one changes the rows' words and states but not the choice; it is
// also kept for later rebuilds and for what nextStepButtonAction tells the window.
void QVSelectDeviceView::setLocalDeviceIds(const QSet<QString> &ids) {
    if (ids == m_localIds) return;
    m_localIds = ids;
    applyRowStates();
}

QVSelecteDeviceTableViewCell *QVSelectDeviceView::cellAt(int row) const {
    return cellOf(selecDeviceTableView, row);
}

// Unmarks the old row first, then decides on the new one, so at most one cell is ticked.
// m_selectedDeviceRow and m_selectedDeviceInfo are set and reset together; the row counts in the
// present list, which is why setShowDeviceList resets it before rebuilding.
void QVSelectDeviceView::tableViewSelectionDidChange() {
    if (m_selectedDeviceRow >= 0) {
        if (auto *cell = cellAt(static_cast<int>(m_selectedDeviceRow))) cell->setIsCellSelected(false);
        m_selectedDeviceRow = -1;
        m_selectedDeviceInfo = nullptr;
    }
    const QList<QListWidgetItem *> selected = selecDeviceTableView->selectedItems();
    if (selected.isEmpty()) return updateNextReason(nullptr);
    const int row = selecDeviceTableView->row(selected.first());
    if (row < 0 || row >= m_dataSource.size()) return updateNextReason(nullptr);
    const QVNasDeviceInfoPtr &device = m_dataSource.at(row);
    // The list has the row selected, but it is neither ticked nor kept as the choice; the line
    // beside Next names the device instead.
    if (!device->online) {
        nextButton->setEnabled(false);
        updateNextReason(device);
        return;
    }
    // A device found here may be another account's: none is chosen before the account's list has said
    // which are this account's (while it loads, and when it could not be had).
    if (m_rowsFoundHere) {
        nextButton->setEnabled(false);
        updateNextReason(nullptr);
        return;
    }
    if (auto *cell = cellAt(row)) cell->setIsCellSelected(true);
    m_selectedDeviceInfo = device;
    m_selectedDeviceRow = row;
    // Before updateNextReason, which would otherwise find Next disabled and show the hint.
    nextButton->setEnabled(true);
    updateNextReason(nullptr);
}

// Dropping the selection runs tableViewSelectionDidChange, which unmarks the cell. The current row
// is dropped as well, so neither the keyboard frame nor Delete still refers to a row.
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
    // A copy of the pointer: connectFinished clears the selection, and with it
    // m_selectedDeviceInfo, before the device is used for the next step.
    const QVNasDeviceInfoPtr device = m_selectedDeviceInfo;
    // The window's own display of a running connect, told whether the device was also found on
    // this network; without that callback the plain overlay is put up.
    if (connecting)
        connecting(device, m_localIds.contains(device->device_id));
    else
        operate(devicechoice::OperateLoadingOn);
    QVSessionSequence *job = QVSessionSequence::qvStartConnectDevice(device, true);
    m_connect = job;
    followEnding(job, this, [this, device](QVModuleCompletionCode code) { connectFinished(code, device); });
    job->start();
}

// Runs once the job has ended, with the device it was started for. The choice is dropped whatever
// the outcome, so coming back to this panel starts without a marked row.
void QVSelectDeviceView::connectFinished(QVModuleCompletionCode code, const QVNasDeviceInfoPtr &device) {
    clearSelections();
    switch (devicechoice::boundConnectNext(code)) {
        case devicechoice::BoundConnectNext::FirmwareCheck:
            // This case does not take the overlay away again; whoever handles the firmware step or
            // opens the main window goes on under it.
            operate(devicechoice::OperateLoadingOn);  // connected: the firmware check under the overlay
            startRequestHasLatestFWVersion(device);
            return;
        case devicechoice::BoundConnectNext::UpdateInformation:
            operate(devicechoice::OperateLoadingOff);
            // The second argument tells firmwareStep that the connect itself ended in the update
            // case; startRequestHasLatestFWVersion passes false for a normal connect. Without the
            // callback the window is sent the update code.
            if (firmwareStep)
                firmwareStep(device, true);
            else
                operate(devicechoice::OperateUpdateInfo);
            return;
        case devicechoice::BoundConnectNext::ConnectError:
            // The overlay goes first, then one error code follows. A refused device comes before
            // an unreachable one: with both flags set, OperateUidRefused is sent.
            operate(devicechoice::OperateLoadingOff);
            // "Not ready" would send the user to wait for a device that no waiting will bring, and
            // "switch it on" for one the P2P servers do not know.
            operate(QVSingletonData::sharedManager().lastConnectUidRefused() ? devicechoice::OperateUidRefused
                    : QVSingletonData::sharedManager().lastConnectUnreachable()
                        ? devicechoice::OperateUnreachable
                        : devicechoice::OperateNotReady);
            return;
    }
}

// firmwareStep takes the device if it is set, and opening the main window is then not done here.
// Without it the window opens at once.
void QVSelectDeviceView::startRequestHasLatestFWVersion(const QVNasDeviceInfoPtr &device) {
    if (firmwareStep)
        firmwareStep(device, false);
    else if (openMainWindow)
        openMainWindow(device);
}

void QVSelectDeviceView::unbindDevice(const QVNasDeviceInfoPtr &device) {
    // While a confirmation is open a second request does nothing, so pressing Delete again does
    // not stack up sheets. The callback holds the device that was asked about, so a list rebuilt
    // meanwhile cannot make the answer apply to another row.
    if (!device || m_unbindAlert) return;
    m_unbindAlert = appkit::openConfirmSheet(
        this, QStringLiteral("choice.unbindConfirm"),
        internationalizationCopywriterProcessing(text("QV_MDNS_Tip_Remove_Binding"), {device->dev_name}),
        text("QV_Control_Definite"), text("QV_Control_Cancel"), [this, device] { unbindConfirmed(device); });
}

// Sends the unbind under the overlay and acts on the answer. An expired sign-in leads to the line
// with the sign-in button, success loads the list again, and any other answer, a missing one
// included, shows that it failed.
void QVSelectDeviceView::unbindConfirmed(const QVNasDeviceInfoPtr &device) {
    const bool wasMarked = m_selectedDeviceInfo && m_selectedDeviceInfo->device_id == device->device_id;
    operate(devicechoice::OperateLoadingOn);
    QPointer<QVSelectDeviceView> self(this);
    // The request is given as a function and not made here, so call() itself makes it and passes
    // the block that takes the answer.
    QVAccessTokenRenewal::call(
        [device](QVNasCompletionBlock done) {
            QVSingletonInterfaceManage::sharedManager().qvNasUserService()->qvNasUnbindDevice(
                device, std::move(done));
        },
        [self, wasMarked](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            // Tested before the general failure: trying the same unbind again would not help, so
            // the user is pointed to signing in.
            if (r && r->responseCode == kQVSignInExpiredCode) {
                self->operate(devicechoice::OperateLoadingOff);
                self->setCloudRows(CloudRows::SignInExpired);
                QVPrivateTools::showPromptBox(text("QV_Session_Sign_In_Expired"));
                return;
            }
            if (r && r->responseCode == 0) {
                // The device is no longer the account's, so it must not stay behind as the choice
                // that Next would connect to.
                if (wasMarked) {
                    self->m_selectedDeviceRow = -1;
                    self->m_selectedDeviceInfo = nullptr;
                }
                // The overlay is not taken away in this branch; the list is asked for again while
                // it is up.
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
    connect(localTableView, &QListWidget::currentRowChanged, this,
            [this] { frameKeyboardRow(localTableView); });
    localTableView->installEventFilter(this);
    // Takes the list's geometry to cover it exactly, so it has to be made after the list is
    // placed. Its filled background keeps the empty list from showing through.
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
    connectOnDoubleClick(localTableView, nextButton);
    // Tab follows the layout: the top bar, the list, then the bottom row from left to right.
    setTabOrder(rescanButton, localTableView);
    setTabOrder(localTableView, backButton);
    setTabOrder(backButton, nextButton);
    setTabOrder(nextButton, rescanButton);
}

void QVAddLocalDeviceView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    localTableView->setFocus(Qt::OtherFocusReason);
}

bool QVAddLocalDeviceView::eventFilter(QObject *watched, QEvent *event) {
    // Only the focus is followed here; this panel has no unbinding and so no Delete key.
    if (watched == localTableView && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        frameKeyboardRow(localTableView);
    return QWidget::eventFilter(watched, event);
}

void QVAddLocalDeviceView::keyPressEvent(QKeyEvent *event) {
    if (!pressOnReturn(this, event, nextButton)) QWidget::keyPressEvent(event);
}

void QVAddLocalDeviceView::operate(int type) const {
    if (m_operateHandle) m_operateHandle(type);
}

// Rebuilds the rows with none marked and Next off. portHeld changes the words of the empty list
// only: when devices were found, they are shown whatever it says.
void QVAddLocalDeviceView::setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices, bool portHeld) {
    nextButton->setEnabled(false);
    m_localDatasource = devices;
    // Clearing a list with a selection would call tableViewSelectionDidChange while the rows and
    // m_localDatasource do not match.
    const QSignalBlocker block(localTableView);
    localTableView->clear();
    // The rows are new: no cell is marked, so neither is a row.
    m_selectedDeviceRow = -1;
    for (const QVNasDeviceInfoPtr &device : devices) {
        if (!device) continue;
        // Read while the row is built, so setBoundDeviceIds has to be called before this method. A
        // bound device is labelled as such but can still be chosen.
        const bool bound = m_boundIds.contains(device->device_id);
        auto *cell = addDeviceRow(
            localTableView, device,
            bound ? device->dev_name + QStringLiteral("    already bound") : device->dev_name, true);
        cell->setState(bound ? QVSelecteDeviceTableViewCell::State::AlreadyBound
                             : QVSelecteDeviceTableViewCell::State::None);
    }
    noLocalDevcieView->setText(
        text(portHeld ? "QV_Device_Choice_Port_Held_Search" : "QV_Device_Choice_No_Local_Device"));
    noLocalDevcieView->setVisible(devices.isEmpty());
    // The label and the list are siblings in the same place; the words show only while the label
    // is on top.
    if (devices.isEmpty()) noLocalDevcieView->raise();
}

void QVAddLocalDeviceView::setBoundDeviceIds(const QSet<QString> &ids) {
    // Only stored: rows already shown keep their state until the next setShowDeviceList, unlike
    // setLocalDeviceIds of the bound panel, which updates them at once.
    m_boundIds = ids;
}

QVSelecteDeviceTableViewCell *QVAddLocalDeviceView::cellAt(int row) const {
    return cellOf(localTableView, row);
}

// Marks the clicked row as the choice. Unlike the bound panel it does not ask whether the device
// is online, and an empty selection leaves the last marked row and Next as they are.
void QVAddLocalDeviceView::tableViewSelectionDidChange() {
    const QList<QListWidgetItem *> selected = localTableView->selectedItems();
    if (selected.isEmpty()) return;
    const int row = localTableView->row(selected.first());
    if (row < 0 || row >= m_localDatasource.size()) return;
    // The old row is unmarked before the new one is marked; the other way round, choosing the same
    // row again would end with it unmarked.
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

// Searches again under the overlay. The answer comes later, perhaps after the panel has gone, so
// it is held weakly and the answer is then dropped. portHeldFound passes on whether the port was
// held, for those outside this panel.
void QVAddLocalDeviceView::reanginScanLocalDeviceList() {
    operate(devicechoice::OperateLoadingOn);
    QPointer<QVAddLocalDeviceView> self(this);
    QVSingletonData::sharedManager().singletonGetDeviceInfoList(
        [self](const QList<QVNasDeviceInfoPtr> &list, bool portHeld) {
            if (!self) return;
            self->operate(devicechoice::OperateLoadingOff);
            self->setShowDeviceList(list, portHeld);
            if (self->portHeldFound) self->portHeldFound(portHeld);
        });
}

void QVAddLocalDeviceView::nextStepAction() {
    // Both are tested because setShowDeviceList resets the row but not the device: after a rescan
    // the old device is still stored, and the row of -1 keeps it from being connected.
    if (m_selectedDeviceInfo && m_selectedDeviceRow >= 0) startConnectDevice(m_selectedDeviceInfo);
}

void QVAddLocalDeviceView::startConnectDevice(const QVNasDeviceInfoPtr &device) {
    operate(devicechoice::OperateLoadingOn);
    // Stored again since the steps after the connect (the bind, then the main window) read the
    // device from here, also when the caller passed one that no row has marked.
    m_selectedDeviceInfo = device;
    followConnect(QVSessionSequence::qvStartConnectDevice(device, false));
}

// Follows one job and may start a second. A connect whose code means Bind leads to the bind and
// login job, followed by this same method; other codes go to processBindAndLoginFinish. The
// overlay is taken away only there, so it stays up between the two jobs, and m_connect points to
// the latest one.
void QVAddLocalDeviceView::followConnect(QVSessionSequence *job) {
    m_connect = job;
    followEnding(job, this, [this](QVModuleCompletionCode code) {
        if (devicechoice::localConnectNext(code).kind == devicechoice::LocalConnectNext::Bind) {
            // Connected: bind and log in under the same overlay.
            followConnect(QVSessionSequence::serviceBindFirstGetDeviceStatus(m_selectedDeviceInfo));
            return;
        }
        processBindAndLoginFinish(code);
    });
    job->start();
}

// The end of the whole chain: takes the overlay away, then opens the main window, shows a prompt
// or sends the error code that localConnectNext chose.
void QVAddLocalDeviceView::processBindAndLoginFinish(QVModuleCompletionCode code) {
    operate(devicechoice::OperateLoadingOff);
    const devicechoice::LocalConnectNext next = devicechoice::localConnectNext(code);
    switch (next.kind) {
        case devicechoice::LocalConnectNext::MainWindow:
            // The account's record gets the device before the main window opens, so the window can
            // already find it there. Without user information that step is left out and the window
            // still opens.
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
        // followConnect takes Bind before calling this method; it is named here so that the switch
        // covers it, with the same prompt as a failure.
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

void QVNoBindDeviceView::keyPressEvent(QKeyEvent *event) {
    // With no list on this panel, Return presses the one button wherever the focus is.
    if (!pressOnReturn(this, event, addButton)) QWidget::keyPressEvent(event);
}

void QVNoBindDeviceView::addNewTesseraDeviceButtonAction() {
    if (m_operateHandle) m_operateHandle(devicechoice::OperateLocalList);
}

// ---- connect error ----

QVConnectErrorView::QVConnectErrorView(QWidget *parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    // No message is set here: errorMsgLab has to be given its words for the error at hand before
    // the panel is shown.
    errorMsgLab = centredLabel(this, QRect(40, 90, 420, 70), 15);
    errorMsgLab->setObjectName(QStringLiteral("choice.error"));
    okButton = new QVBlueButton(this);
    okButton->setObjectName(QStringLiteral("choice.errorOk"));
    okButton->setText(text("QV_Control_Definite"));
    okButton->setGeometry(190, 190, 120, 36);
    connect(okButton, &QAbstractButton::clicked, this, &QVConnectErrorView::defineButtonAction);
}

void QVConnectErrorView::keyPressEvent(QKeyEvent *event) {
    if (!pressOnReturn(this, event, okButton)) QWidget::keyPressEvent(event);
}

void QVConnectErrorView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // What had the keyboard (the list, a connect's Cancel) went with its panel: Return would reach nothing.
    okButton->setFocus(Qt::OtherFocusReason);
}

// Confirming logs out of the device before the list comes back. The result of the logout is not
// looked at, so a failed one still returns the user to the list.
void QVConnectErrorView::defineButtonAction() {
    if (m_operateHandle) m_operateHandle(devicechoice::OperateLoadingOn);
    QPointer<QVConnectErrorView> self(this);
    QVSingletonData::sharedManager().singletonLogoutDevice([self](bool) {
        if (self) self->logoutFinish();
    });
}

// Without a handler neither step has an effect. The overlay goes before the list is asked for; in
// the other order this call could take away an overlay put up for the loading.
void QVConnectErrorView::logoutFinish() {
    if (!m_operateHandle) return;
    m_operateHandle(devicechoice::OperateLoadingOff);
    m_operateHandle(devicechoice::OperateReloadBound);
}
