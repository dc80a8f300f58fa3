/*
 * Builds the form that picks a download folder, and the window around it. The path on show is the
 * current choice, and each route that changes it goes through one setter; the remember flag
 * decides whether a newly picked path is also written to the stored settings. The form starts as a
 * plain settings page, and handing it files and a callback turns it into a dialog by revealing
 * Cancel, Download and a line naming the files. Both buttons answer through that callback and then
 * hide the window. The widgets are created in viewDidLoad, so it has to run before any other
 * method touches them.
 */
#include "views/QVSetWindowController.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "appkit/ImageNamed.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "session/QVAccessData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"

namespace {
// Decodes the key as UTF-8 because the folder panel's title passes a non-ASCII literal here.
QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}
}  // namespace

QVSetViewController::QVSetViewController(QWidget *parent) : QWidget(parent) {}

void QVSetViewController::viewDidLoad() {
    setObjectName(QStringLiteral("settings.view"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 20, 24, 20);
    l->setSpacing(12);
    QLabel *title = appkit::plainLabel(this, 14, true);
    title->setText(text("QV_Set_Download_Folder"));
    l->addWidget(title);

    showFilePathControl = new QToolButton(this);
    showFilePathControl->setObjectName(QStringLiteral("settings.files"));
    showFilePathControl->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showFilePathControl->setAutoRaise(true);
    showFilePathControl->setIconSize(QSize(32, 32));
    showFilePathControl->hide();  // only the download dialog names its files
    l->addWidget(showFilePathControl);

    auto *row = new QHBoxLayout;
    pathPopUpButton = new QComboBox(this);
    pathPopUpButton->setObjectName(QStringLiteral("settings.folder"));
    pathPopUpButton->setMinimumWidth(240);
    pathPopUpButton->setIconSize(QSize(16, 16));
    selectButton = new QPushButton(text("QV_Set_Choose_Folder"), this);
    selectButton->setObjectName(QStringLiteral("settings.choose"));
    row->addWidget(pathPopUpButton, 1);
    row->addWidget(selectButton);
    l->addLayout(row);
    defaultButton = new QCheckBox(text("QV_Set_Remember_Download_Folder"), this);
    defaultButton->setObjectName(QStringLiteral("settings.remember"));
    l->addWidget(defaultButton);
    // Takes up spare height, so the controls stay at the top and the buttons added below stay at
    // the bottom.
    l->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new QPushButton(text("QV_Control_Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("settings.cancel"));
    downloadButton = new QPushButton(text("QV_Set_Download"), this);
    downloadButton->setObjectName(QStringLiteral("settings.download"));
    buttons->addWidget(cancelButton);
    buttons->addWidget(downloadButton);
    l->addLayout(buttons);
    // Both stay hidden on the settings page, where there is no download to answer;
    // setHaveDownloadFiles shows them.
    cancelButton->hide();
    downloadButton->hide();

    connect(selectButton, &QPushButton::clicked, this, &QVSetViewController::showOpenPanelAction);
    // Uses clicked, which setChecked does not emit, so restoring the box at the end of this method
    // does not run the handler and write the settings back.
    connect(defaultButton, &QCheckBox::clicked, this, &QVSetViewController::defaultButtonAction);
    connect(cancelButton, &QPushButton::clicked, this, &QVSetViewController::cancelButtonAction);
    connect(downloadButton, &QPushButton::clicked, this, &QVSetViewController::downloadButtonAction);

    m_isRememberDownloadPath = QVAccessData::getIsRememberDownloadPath();
    m_defaultDownloadPath = QVAccessData::getDefaultDownloadPath();
    setPathPopUpButtonShowPath(m_defaultDownloadPath);
    defaultButton->setChecked(m_isRememberDownloadPath);
}

// Sets the current choice as well as its display. Clearing first keeps the box at one entry, so
// the tooltip at index 0 belongs to this path. "/data/Music" shows as "Music", while "/" has no
// file name and is shown whole.
void QVSetViewController::setPathPopUpButtonShowPath(const QString &path) {
    pathPopUpButton->clear();
    m_defaultPath = path;
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    pathPopUpButton->addItem(QIcon(appkit::imageNamed(QStringLiteral("Folder"))), name);
    pathPopUpButton->setItemData(0, path, Qt::ToolTipRole);
    pathPopUpButton->setToolTip(path);
}

// Returns as soon as the panel is up; the result arrives later through fileSelected. Cancelling
// the panel emits no such signal, so the current folder stays. The panel deletes itself on close,
// and the QPointer in m_openPanel then becomes null.
void QVSetViewController::showOpenPanelAction() {
    auto *panel = new QFileDialog(window());
    panel->setObjectName(QStringLiteral("settings.folderPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setDirectory(m_defaultPath);
    panel->setWindowTitle(text("请选择一个存储目录"));
    panel->setWindowModality(Qt::WindowModal);
    m_openPanel = panel;
    connect(panel, &QFileDialog::fileSelected, this,
            [this](const QString &dir) { askPermissionForPath(dir); });
    panel->open();
}

void QVSetViewController::askPermissionForPath(const QString &path) {
    if (path.isEmpty()) return;
    // Access to the folder needs no bookmark here (plat::LocalAccess stores nothing).
    setPathPopUpButtonShowPath(path);
    // With the flag clear, the pick changes only what is shown and what Download would answer; the
    // stored default is left alone.
    if (m_isRememberDownloadPath) {
        m_defaultDownloadPath = path;
        QVAccessData::saveDefaultDownloadPath(path);
    }
}

// Ticking the box adopts the folder already on show as the stored default. Clearing it drops that
// folder, goes back to the system download folder and stores an empty path.
void QVSetViewController::defaultButtonAction() {
    if (defaultButton->isChecked()) {
        m_isRememberDownloadPath = true;
        m_defaultDownloadPath = m_defaultPath;
    } else {
        setPathPopUpButtonShowPath(QVFileManager::getSystemDownloadPath());
        m_isRememberDownloadPath = false;
        m_defaultDownloadPath.clear();
    }
    QVAccessData::saveIsRememberDownloadPath(m_isRememberDownloadPath);
    QVAccessData::saveDefaultDownloadPath(m_defaultDownloadPath);
}

// May be called again on the same view: the new callback replaces the old one without calling it,
// and the file line is rewritten.
void QVSetViewController::setHaveDownloadFiles(const QList<QVFileInfoPtr> &files,
                                               QVDownloadFilesHandle handle) {
    m_downloadFilesHandle = std::move(handle);
    cancelButton->show();
    downloadButton->show();
    downloadButton->setDefault(true);
    if (QWidget *w = window(); w != this) w->resize(w->width(), w->sizeHint().height());
    // The callback and buttons are already in place here, so without a usable last entry the
    // dialog still answers and only the file line is left as it was.
    if (files.isEmpty() || !files.last()) return;
    const QVFileInfoPtr last = files.last();
    m_filePictureName = last->isFolder ? QStringLiteral("Folder") : last->default_imageName();
    // The title starts from the last entry. For a.txt and b.mp3 it is built from b.mp3, then
    // a.txt, with a count of 2; a single entry shows just its name.
    const QString title =
        files.size() > 1
            ? QVPrivateTools::severalItemsTitle(last->name, files.value(files.size() - 2)->name, files.size())
            : last->name;
    showFilePathControl->setIcon(QIcon(appkit::imageNamed(m_filePictureName)));
    showFilePathControl->setText(title);
    showFilePathControl->setToolTip(title);
    showFilePathControl->show();
    // Measured again because the file line has just become visible and needs its own height; the
    // width is kept.
    if (QWidget *w = window(); w != this) w->resize(w->width(), w->sizeHint().height());
}

// An empty path tells the callback that the user cancelled. Escape also lands here on the settings
// page, where no callback is set and the window just hides.
void QVSetViewController::cancelButtonAction() {
    if (m_downloadFilesHandle) m_downloadFilesHandle(QString());
    if (QWidget *w = window()) w->hide();
}

void QVSetViewController::downloadButtonAction() {
    // Answers the folder on show, not the remembered one, so a folder picked with the box clear
    // serves this download without becoming the default.
    if (m_downloadFilesHandle) m_downloadFilesHandle(m_defaultPath);
    if (QWidget *w = window()) w->hide();
}

// Qt::Window keeps this a separate top-level window even when it is given a parent.
QVSetWindowController::QVSetWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settings.window"));
    m_content = appkit::make<QVSetViewController>(this);
    appkit::setUpPlainWindow(this, text("QV_Set_Download_Folder"), m_content, QSize(480, 100));
    resize(480, sizeHint().height());
    // Return presses Download (when the window asks where to download), Escape cancels.
    appkit::FormKeys::install(this, [this] { m_content->cancelButtonAction(); });
}
