// An open panel that takes files and folders together: a non-native QFileDialog in ExistingFiles mode whose
// accept takes the selected rows of its list, folders included (the plain dialog would open a selected
// folder instead of choosing it). A name typed with a closing "/" ("Demo files/") names a folder to go
// into, as in a shell: Return there opens it and chooses nothing.
#pragma once

#include <QFileDialog>
#include <QStringList>

namespace appkit {

class OpenPanel : public QFileDialog {
    Q_OBJECT
  public:
    explicit OpenPanel(QWidget *parent = nullptr);
    // What the user chose, as absolute local paths.
    QStringList chosenPaths() const;
    void accept() override;
    // The folder a typed name with a closing "/" leads into, or "" (no such folder, or no closing "/").
    QString typedFolder() const;

  private:
    QStringList m_chosen;
};

}  // namespace appkit
