/*
 * Asks for a target path in a small window and hands the answer to a completion block.
 * setupWithOperationType() stores the block and fills the field; OK, Cancel and closing the window
 * then all end in finish(), which hides the window and answers once. A chosen path arrives as a
 * path object, a cancelled one as null.
 */
#include "mainwindow/QVSelectPathWindowController.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}
}  // namespace

QVSelectPathViewController::QVSelectPathViewController(QWidget *parent) : BaseViewController(parent) {}

void QVSelectPathViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(20, 20, 20, 20);
    titleLabel = new QLabel(text("QV_Main_Upload_Target"), this);
    titleLabel->setObjectName(QStringLiteral("selectPath.title"));
    pathField = new QLineEdit(this);
    pathField->setObjectName(QStringLiteral("selectPath.path"));
    // The button box places its buttons by role in the platform's order, so the order of the
    // addButton() calls does not fix their places on screen.
    auto *buttons = new QDialogButtonBox(this);
    okButton = buttons->addButton(text("QV_Control_Definite"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("selectPath.ok"));
    okButton->setDefault(true);
    cancelButton = buttons->addButton(text("QV_Control_Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("selectPath.cancel"));
    l->addWidget(titleLabel);
    l->addWidget(pathField);
    l->addStretch(1);
    l->addWidget(buttons);
    connect(okButton, &QPushButton::clicked, this, [this] { finish(true); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { finish(false); });
}

// viewDidLoad() must have run first, because it creates the pathField written here. A null default
// path starts the field at "/" and later gives bucket 0.
void QVSelectPathViewController::setupWithOperationType(int64_t type,
                                                        const QList<QVFileInfoPtr> &withOperationDetailFiles,
                                                        const QVNasPathInfoPtr &withDefaultPath,
                                                        QVSelectPathBlock witComplate) {
    m_type = type;
    m_files = withOperationDetailFiles;
    m_defaultPath = withDefaultPath;
    m_complete = std::move(witComplate);
    pathField->setText(withDefaultPath ? withDefaultPath->operatePath : QStringLiteral("/"));
}

// The block is moved out and the member cleared before the call, so a second finish(), say from
// closing the window after OK, finds nothing to answer. It also lets the block set up a new
// request without that one being wiped on return.
void QVSelectPathViewController::finish(bool chosen) {
    QVSelectPathBlock complete = std::move(m_complete);
    m_complete = nullptr;
    if (QWidget *w = window()) w->hide();
    if (!complete) return;
    if (!chosen) {
        complete(nullptr);
        return;
    }
    // Outer spaces are dropped and a blank field means the root: " /a " gives "/a", "   " gives
    // "/". The bucket still comes from the default path, whatever was typed.
    const QString path =
        pathField->text().trimmed().isEmpty() ? QStringLiteral("/") : pathField->text().trimmed();
    complete(QVNasPathInfo::sharePath(path, m_defaultPath ? m_defaultPath->operateBucketId : 0));
}

QVSelectPathWindowController::QVSelectPathWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    m_content = appkit::make<QVSelectPathViewController>(this);
    appkit::setUpPlainWindow(this, text("QV_Main_Upload_Target"), m_content, QSize(420, 180));
}

// Closing counts as cancelling: a block still waiting gets null.
void QVSelectPathWindowController::closeEvent(QCloseEvent *event) {
    m_content->finish(false);
    event->accept();
    // Told once the window has gone; nothing in the application listens.
    plat::MainQueue::post([] {
        // The posted function captures nothing, so it does not depend on this window still
        // existing when the queue runs it.
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_selectWindowClose));
    });
}
