/*
 * Draws one of three looks over a list's area, depending on a QVListState: the moving bubbles, a
 * picture with words, or words with a retry button. The constructor, both setters and the state's
 * changed signal end in refresh(), which reads the state afresh and sets the visibility of the
 * children and of the view itself. No layout manages the view inside the area, so an event filter
 * on the area keeps the two the same size.
 */
#include "views/QVListStateView.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/ImageNamed.h"
#include "appkit/LoadingBubbles.h"
#include "tools/QVPrivateTools.h"

QVListStateView::QVListStateView(QVListState *state, QWidget *area)
    : QWidget(area),
      m_state(state),
      m_area(area),
      m_bubbles(new appkit::LoadingBubbles(this)),
      m_picture(new QLabel(this)),
      m_words(new QLabel(this)),
      m_retry(new QPushButton(this)) {
    setObjectName(QStringLiteral("listStateView"));
    setAutoFillBackground(true);
    m_bubbles->setObjectName(QStringLiteral("listStateLoading"));
    m_bubbles->setFixedSize(60, 60);
    m_picture->setObjectName(QStringLiteral("listStatePicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_words->setObjectName(QStringLiteral("listStateWords"));
    m_words->setAlignment(Qt::AlignCenter);
    m_words->setWordWrap(true);
    m_retry->setObjectName(QStringLiteral("listStateRetry"));
    m_retry->setText(QVPrivateTools::localizedOrKey(QStringLiteral("QV_List_Try_Again")));
    m_retry->setAutoDefault(true);
    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(m_bubbles, 0, Qt::AlignHCenter);
    column->addWidget(m_picture, 0, Qt::AlignHCenter);
    column->addWidget(m_words);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setEmptyLook(QStringLiteral("Blank-page_no-content"),
                 QVPrivateTools::localizedOrKey(QStringLiteral("QV_List_Empty_Folder")));
    connect(m_retry, &QPushButton::clicked, this, &QVListStateView::retryRequested);
    if (m_state) connect(m_state, &QVListState::changed, this, &QVListStateView::refresh);
    // The view sits in the area without a layout, so the area's resize events, seen through this
    // filter, keep it covering the area.
    m_area->installEventFilter(this);
    setGeometry(m_area->rect());
    refresh();
}

void QVListStateView::setEmptyLook(const QString &imageName, const QString &words) {
    m_picture->setPixmap(appkit::imageNamed(imageName));
    // The words are kept as a property of the picture because m_words also carries the failure
    // text; refresh() copies them back whenever the state is Empty.
    m_picture->setProperty("emptyWords", words);
    refresh();
}

void QVListStateView::setDrawsIndicator(bool on) {
    m_drawsIndicator = on;
    refresh();
}

QString QVListStateView::shownWords() const {
    // isVisible() also needs the parents to be on screen, so a view inside an unshown window gives
    // an empty string.
    return isVisible() && m_words->isVisible() ? m_words->text() : QString();
}

bool QVListStateView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_area && event->type() == QEvent::Resize) setGeometry(m_area->rect());
    // The resize is observed, not consumed, so the area still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void QVListStateView::refresh() {
    // The QPointer becomes null when the state object is destroyed, and the view then hides
    // instead of keeping an old look.
    if (!m_state) return hide();
    const QVListState::State s = m_state->state();
    const bool loading = s == QVListState::State::Loading;
    const bool empty = s == QVListState::State::Empty;
    const bool failed = s == QVListState::State::Failed;
    if (loading && m_drawsIndicator)
        m_bubbles->startAnimating();
    else
        m_bubbles->stopAnimating();
    m_bubbles->setVisible(loading && m_drawsIndicator);
    m_picture->setVisible(empty);
    m_words->setVisible(empty || failed);
    m_retry->setVisible(failed);
    if (empty) m_words->setText(m_picture->property("emptyWords").toString());
    if (failed) m_words->setText(m_state->failureText());
    // Loading with the indicator switched off gives false here, so the whole cover goes away and
    // rows underneath stay visible.
    const bool shown = (loading && m_drawsIndicator) || empty || failed;
    setVisible(shown);
    if (shown) raise();
}
