/*
 * Turns scrolling into load-more states. Changes of the scroll bar's value or range run the
 * end-of-content test, and its result goes through the virtual setState, which stores and reports
 * it. In the auto footer, state 2 moves straight on to 3, which shows the loading title, widens
 * the table's bottom inset and asks the delegate for a page; state 1 is idle. showPaging is the
 * other way in: it displays a state the list already knows, without asking for a page. Once the
 * last page is marked, setState is ignored until that mark is cleared.
 */
#include "views/QVFootRefreshView.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollBar>

#include "tools/QVPrivateTools.h"
#include "tools/QVRefreshTableLogic.h"
#include "views/QVTableView.h"

namespace {

Q_LOGGING_CATEGORY(lcFooter, "qv.footer", QtWarningMsg)

QAbstractScrollArea *enclosingScrollArea(QWidget *from) {
    // Starts at the widget itself, so a parent that is a scroll area counts, and a parent that is
    // its viewport finds the area one step up.
    for (QWidget *w = from; w != nullptr; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) return area;
    return nullptr;
}

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}

}  // namespace

QVFootRefreshView::QVFootRefreshView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("footRefresh"));
    resize(1000, kHeight);
    observe(enclosingScrollArea(parent));
}

QVFootRefreshView::QVFootRefreshView(QVRefreshViewDelegate *delegate, QObject *guard, QWidget *parent)
    : QVFootRefreshView(parent) {
    setRefreshDelegate(delegate, guard);
}

QVFootRefreshView::~QVFootRefreshView() {
    observe(nullptr);
}

bool QVFootRefreshView::event(QEvent *e) {
    // A move to another parent: stop watching the old scroll area, watch the one around the new parent.
    if (e->type() == QEvent::ParentChange) observe(enclosingScrollArea(parentWidget()));
    return QWidget::event(e);
}

QAbstractScrollArea *QVFootRefreshView::observedScrollArea() const {
    return qobject_cast<QAbstractScrollArea *>(m_scrollArea.data());
}

void QVFootRefreshView::observe(QAbstractScrollArea *area) {
    // The same area with a live connection is left alone, so a repeated call does not connect
    // twice.
    if (static_cast<QWidget *>(area) == m_scrollArea.data() && (area == nullptr || m_valueConnection)) return;
    disconnect(m_valueConnection);
    disconnect(m_rangeConnection);
    m_valueConnection = {};
    m_rangeConnection = {};
    m_scrollArea = area;
    if (area == nullptr) return;
    m_valueConnection = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                &QVFootRefreshView::prepareForNewDisplay);
    m_rangeConnection = connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                                &QVFootRefreshView::prepareForNewDisplay);
}

void QVFootRefreshView::prepareForNewDisplay() {
    const QAbstractScrollArea *area = observedScrollArea();
    if (area == nullptr) {
        qCDebug(lcFooter, "QVRefreshView \n\n%f - %f\n%f - %f\n\n", 0.0, 0.0, 0.0, 0.0);
        return;
    }
    // The content and its visible part in the scroll bar's units: the page step is what the viewport shows.
    const QScrollBar *bar = area->verticalScrollBar();
    const QRectF document(0, 0, 1, double(bar->maximum() - bar->minimum()) + bar->pageStep());
    // For a bar from 0 to 600 with page step 400, the document is 1000 high; at value 600 the
    // visible part spans 600 to 1000 and the two bottom edges meet.
    const QRectF visible(0, bar->value() - bar->minimum(), 1, bar->pageStep());
    qCDebug(lcFooter, "QVRefreshView \n\n%f - %f\n%f - %f\n\n", document.y(), document.height(), visible.y(),
            visible.height());
    if (visible.height() >= document.height()) return;  // the content fits
    const int32_t next = QVRefreshTableLogic::stateAfterBoundsChange(
        m_state, QVRefreshTableLogic::isEndReached(document, visible));
    // 0 stands for no change and must not be stored as a state.
    if (next != 0) setState(next);
    qCDebug(lcFooter, "self.state : %d", m_state);
}

void QVFootRefreshView::setState(int32_t state) {
    // Stored before the report, so a delegate that reads state() sees the new value. The report is
    // sent even when the state is the same as before.
    m_state = state;
    if (QVRefreshViewDelegate *d = refreshDelegate()) d->refreshViewDidChangeState(this, state);
}

QVAutoFootRefreshView::QVAutoFootRefreshView(QWidget *parent) : QVFootRefreshView(parent) {
    setObjectName(QStringLiteral("autoFootRefresh"));
    // The rows' white under a quieter title than the rows'.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    // In the rows' own text size, quieter in colour: a line at the end of the list, not a heading.
    m_titleLabel = new QLabel(this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    QPalette quiet = m_titleLabel->palette();
    quiet.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_titleLabel->setPalette(quiet);
    m_titleLabel->setObjectName(QStringLiteral("autoFootRefresh.title"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setGeometry(0, 0, width(), kTitleHeight);
    hide();
}

void QVAutoFootRefreshView::resizeEvent(QResizeEvent *e) {
    QVFootRefreshView::resizeEvent(e);
    // The whole footer: the band, or the load-more row it stands in (the title centred in either).
    if (m_titleLabel) m_titleLabel->setGeometry(0, 0, width(), height());
}

void QVAutoFootRefreshView::setState(int32_t state) {
    // Returns before the base call, so after the last page nothing is stored or reported, and
    // scrolling to the end asks for no more.
    if (m_isLastPageAuto) return;
    QVFootRefreshView::setState(state);
    if (state == 3) {
        m_loadFailed = false;
        unsetCursor();
        if (m_titleLabel) m_titleLabel->setText(text("正在加载"));
        openBand();
        // Comes last, so that a delegate which finishes at once and sets state 1 from inside this
        // call is not overwritten by the loading title.
        if (QVRefreshViewDelegate *d = refreshDelegate()) d->refreshViewDidLoading(this);
    } else if (state == 2) {
        // The delegate hears of 2 first and then of 3, followed by the request for the page.
        setState(3);
    } else if (state == 1) {
        // A failed page keeps saying so until the next try.
        if (m_titleLabel && !m_loadFailed) m_titleLabel->setText(text("加载更多"));
    }
}

void QVAutoFootRefreshView::openBand() {
    auto *table = qobject_cast<QVTableView *>(observedScrollArea());
    QMarginsF insets = table ? table->contentInsets() : QMarginsF();
    // Counted from the original inset and not the current one, so repeated calls do not add up: an
    // original bottom of 10 gives 40 every time.
    const double bottom = targetViewOriginalEdgeInsets().bottom() + kTitleHeight;
    if (insets.bottom() == bottom) return;
    insets.setBottom(bottom);
    setScrollViewContentInset(insets);
}

void QVAutoFootRefreshView::showPaging(bool isLastPage, bool isLoading, bool loadFailed,
                                       const QString &failedWords, const QString &reason) {
    // The last page outranks a failure, and a failure outranks loading: with both of those set,
    // the state becomes 1 and the title shows the failed words.
    m_loadFailed = !isLastPage && loadFailed;
    if (m_loadFailed)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    setToolTip(m_loadFailed ? reason : QString());
    if (isLastPage) {
        if (!m_isLastPageAuto) setIsLastPage(true);
    } else {
        m_isLastPageAuto = false;  // a reload starts the paging over
        // The base only stores the state and reports it: nothing is asked for from here.
        QVFootRefreshView::setState(isLoading && !m_loadFailed ? 3 : 1);
        // The base setState leaves the title alone, so it is set here.
        if (m_titleLabel)
            m_titleLabel->setText(
                m_loadFailed ? (failedWords.isEmpty() ? text("QV_MAC_Load_Failed_Retry") : failedWords)
                             : text(isLoading ? "正在加载" : "加载更多"));
    }
    openBand();
}

void QVAutoFootRefreshView::mouseReleaseEvent(QMouseEvent *e) {
    QVFootRefreshView::mouseReleaseEvent(e);
    // A release outside the footer does not count, so dragging off it cancels the retry.
    if (!m_loadFailed || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // Cleared before the signal, since a slot may call showPaging and set it again; a second click
    // before that emits nothing.
    m_loadFailed = false;
    unsetCursor();
    Q_EMIT retryRequested();
}

void QVAutoFootRefreshView::setIsLastPage(bool last) {
    if (last) {
        // Must run before the mark is set below, or setState would return early and the state
        // could stay at 3. The title follows it because state 1 writes its own.
        setState(1);
        if (m_titleLabel) m_titleLabel->setText(text("最后一页"));
    } else if (m_titleLabel) {
        m_titleLabel->clear();
    }
    m_isLastPageAuto = last;
}

void QVAutoFootRefreshView::setScrollViewContentInset(const QMarginsF &insets) {
    if (auto *table = qobject_cast<QVTableView *>(observedScrollArea())) table->setContentInsets(insets);
}
