/*
 * Lets one accept return files and folders together by reading the dialog's own list and name
 * field, found by their object names. Accepting first tries the typed name as a folder to enter,
 * then takes the selected rows, and only with neither falls back to the stock handling.
 */
#include "appkit/OpenPanel.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace appkit {

OpenPanel::OpenPanel(QWidget *parent) : QFileDialog(parent) {
    // Set before the button lookup below: the named child widgets this class works through belong
    // to Qt's own dialog, not a native one.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    // The accept button by name, for the end-to-end driver.
    if (auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
        if (QPushButton *open = box->button(QDialogButtonBox::Open))
            open->setObjectName(QStringLiteral("openPanel.accept"));
}

QStringList OpenPanel::chosenPaths() const {
    // Empty after a stock accept, where the dialog's own selection holds the answer.
    return m_chosen.isEmpty() ? selectedFiles() : m_chosen;
}

QString OpenPanel::typedFolder() const {
    const auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QString typed = name ? name->text().trimmed() : QString();
    if (!typed.endsWith(QLatin1Char('/'))) return {};
    QString path = typed;
    if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (QDir::isRelativePath(path))
        path = directory().absoluteFilePath(path);
    const QFileInfo info(path);
    return info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

void OpenPanel::accept() {
    // Rows from an earlier accept must not outlive it, since chosenPaths() prefers them.
    m_chosen.clear();
    // "Demo files/" and Return: into that folder, nothing chosen yet.
    if (const QString folder = typedFolder(); !folder.isEmpty()) {
        setDirectory(folder);
        if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) name->clear();
        if (auto *list = findChild<QListView *>(QStringLiteral("listView")); list && list->selectionModel())
            list->clearSelection();
        return;
    }
    if (auto *list = findChild<QListView *>(QStringLiteral("listView")); list && list->selectionModel()) {
        // Only rows of the folder shown: typing a path can leave rows of the folders on its way selected.
        for (const QModelIndex &row : list->selectionModel()->selectedRows()) {
            if (row.parent() != list->rootIndex()) continue;
            const QString path = row.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty()) m_chosen << path;
        }
    }
    if (m_chosen.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    // Goes past QFileDialog::accept(), which would enter a selected folder and also emits
    // filesSelected; on this path callers read chosenPaths().
    QDialog::accept();
}

}  // namespace appkit
