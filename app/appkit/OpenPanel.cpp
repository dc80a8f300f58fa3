#include "appkit/OpenPanel.h"

#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>

namespace appkit {

OpenPanel::OpenPanel(QWidget *parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
}

QStringList OpenPanel::chosenPaths() const {
    return m_chosen.isEmpty() ? selectedFiles() : m_chosen;
}

void OpenPanel::accept() {
    m_chosen.clear();
    if (auto *list = findChild<QListView *>(QStringLiteral("listView")); list && list->selectionModel()) {
        for (const QModelIndex &row : list->selectionModel()->selectedRows()) {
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
