// An open panel that takes files and folders together: a non-native QFileDialog in ExistingFiles mode whose
// accept takes the selected rows of its list, folders included (the plain dialog would open a selected
// folder instead of choosing it).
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

  private:
    QStringList m_chosen;
};

}  // namespace appkit
