/*
 * Builds a bar with one line of text and three buttons, and keeps it in step with the session's
 * reconnect state. The constructor lays out the row, subscribes to the state notification and
 * draws the first state. From then on each notification leads through refresh() to showState(),
 * which sets the text, the buttons and the bar's own visibility. Clicks change nothing here: they
 * leave as the bar's signals.
 */
#include "mainwindow/QVReconnectNotice.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "QVNotifications.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "session/QVSingletonData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

}  // namespace

QVReconnectNotice::QVReconnectNotice(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("main.reconnectNotice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(10);
    m_label = appkit::plainLabel(this, 13, false, QVColors::noticeBarText());
    m_label->setObjectName(QStringLiteral("main.reconnectNotice.text"));
    m_label->setWordWrap(true);
    row->addWidget(m_label, 1);
    m_tryNow = new QPushButton(text("QV_Main_Reconnect_Try_Now"), this);
    m_tryNow->setObjectName(QStringLiteral("main.reconnectNotice.tryNow"));
    row->addWidget(m_tryNow);
    m_signIn = new QPushButton(text("QV_Session_Sign_In_Again"), this);
    m_signIn->setObjectName(QStringLiteral("main.reconnectNotice.signIn"));
    row->addWidget(m_signIn);
    m_deviceList = new QPushButton(text("QV_Main_Reconnect_Device_List"), this);
    m_deviceList->setObjectName(QStringLiteral("main.reconnectNotice.deviceList"));
    row->addWidget(m_deviceList);
    connect(m_tryNow, &QPushButton::clicked, this, &QVReconnectNotice::tryNowRequested);
    connect(m_deviceList, &QPushButton::clicked, this, &QVReconnectNotice::deviceListRequested);
    connect(m_signIn, &QPushButton::clicked, this, &QVReconnectNotice::signInRequested);
    // The notification's content is ignored; it only prompts a new read of the shared state. The
    // first refresh() comes after the widgets are made, since showState() uses the label and
    // buttons unchecked.
    m_observer = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVReconnectStateNotification), this,
        [this](const plat::Notification &) { refresh(); });  // posted on main: shown at once
    refresh();
}

void QVReconnectNotice::refresh() {
    showState(QVSingletonData::sharedManager().reconnectState());
}

// The first matching case wins: with trying set and nextTryMs also above 0, the text says a try
// runs. If none matches, the label keeps its earlier text.
void QVReconnectNotice::showState(const QVSingletonData::ReconnectState &s) {
    if (s.signInExpired) {
        m_label->setText(text("QV_Session_Sign_In_Expired"));
    } else if (s.trying) {
        m_label->setText(text("QV_Main_Reconnect_Trying"));
    } else if (s.nextTryMs > 0) {
        // nextTryMs counts milliseconds since the epoch and is shown in local time: 45000 reads
        // "00:00:45" where local time is UTC. Zero means that no try is set.
        const QString at = QDateTime::fromMSecsSinceEpoch(s.nextTryMs).toString(QStringLiteral("HH:mm:ss"));
        m_label->setText(internationalizationCopywriterProcessing(text("QV_Main_Reconnect_Next_Try"), {at}));
    } else if (s.unreachable) {
        m_label->setText(text("QV_Main_Reconnect_Unreachable"));
    }
    // Try now stays usable during a try (a fresh one takes its place); an expired sign-in is signed in again.
    // A device connected whose roads refuse has no try of the session to bring forward: what waits for it
    // tries again by itself.
    m_tryNow->setVisible(!s.signInExpired && !s.unreachable);
    m_signIn->setVisible(s.signInExpired);
    // Only notConnected decides whether the bar shows, so text set above can stay hidden.
    setVisible(s.notConnected);
}

void QVReconnectNotice::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // QRect's bottom edge is height minus 1, so in a bar 40 high the line falls on row 39, inside
    // the widget.
    p.fillRect(rect(), QVColors::noticeBar());
    p.setPen(QVColors::borderLine());
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
}
