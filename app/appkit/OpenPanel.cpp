#include "appkit/OpenPanel.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>

namespace appkit {

OpenPanel::OpenPanel(QWidget *parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    // The accept button by name, for the end-to-end driver.
    if (auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
        if (QPushButton *open = box->button(QDialogButtonBox::Open))
            open->setObjectName(QStringLiteral("openPanel.accept"));
}

QStringList OpenPanel::chosenPaths() const {
    return m_chosen.isEmpty() ? selectedFiles() : m_chosen;
}

void OpenPanel::accept() {
    m_chosen.clear();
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
    QDialog::accept();
}

}  // namespace appkit
