// The main window's left navigation panel: the device's name, the upload button, the seven entries that
// pick the tab (through the session's selectedType), the unfinished-transfer badges and the versions.
#pragma once

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>

#include "appkit/Storyboard.h"
#include "appkit/TextFit.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"

class QVSelectPathWindowController;

// One entry of the panel: its image on the left, its title, drawn on the accent colour while on.
class QVLeftPanelButton : public QAbstractButton, public appkit::TextRoom {
    Q_OBJECT
  public:
    explicit QVLeftPanelButton(QWidget *parent = nullptr);
    // The image name shown now ("Share" or "Share_w").
    QString imageName() const { return m_imageName; }
    void setImageName(const QString &name);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QSize sizeHint() const override;
    QSize textNeeds() const override;  // the title, right of the image
    QSize textHas() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    QString m_imageName;
    bool m_on = false;
    bool m_hovered = false;
};

// A count of unfinished transfers: white text on an accent pill of corner radius 10.
class QVCountBadge : public QLabel {
    Q_OBJECT
  public:
    static constexpr double kCornerRadius = 10;
    explicit QVCountBadge(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

class QVLeftViewController : public BaseViewController {
    Q_OBJECT
  public:
    static constexpr int kFirstTag = 330;
    static constexpr int kEntryCount = 7;
    static constexpr int kEntryHeight = 36;  // one entry below the other
    static constexpr int kUploadPickerDelayMs = 500;
    // The setting that keeps the folder the upload panel chose from last.
    static constexpr const char kUploadFolderKey[] = "QVUploadPanelFolder";

    explicit QVLeftViewController(QWidget *parent = nullptr);
    ~QVLeftViewController() override;
    void viewDidLoad() override;

    void setupTopLabelInfo();
    void setupBottomLabelInfo();
    void checkIsSupportHiddenSpace();
    void leftButtonAction(QAbstractButton *sender);
    void clearAllButtonStateToOff();
    void qv_transportAnimationChange();
    void updateTaskNumLabelLayer();
    void uploadButtonAction();
    void startSelectUploadTargetPath(const QStringList &paths);

    // The entry of a tag (330..336), or null.
    QVLeftPanelButton *buttonForTag(int tag) const;
    QVSelectPathWindowController *selectPathWindowCtrl() const { return m_selectPathWindowCtrl.get(); }
    // The open panel while it is up.
    QFileDialog *openPanel() const { return m_openPanel; }

    QPointer<QLabel> deviceNameLabel;
    QPointer<QLabel> appVersionLabel;
    QPointer<QVLeftPanelButton> allFileBtn, uploadingBtn, downloadingBtn, transportFinishedBtn, recycleBtn,
        hiddenSpaceBtn, shareBtn;
    QPointer<QLabel> uploadingTaskNunLab, downloadingTaskNunLab;
    QPointer<QAbstractButton> uploadButton;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QList<QVLeftPanelButton *> entries() const;
    plat::ObserverToken m_countObserver;
    appkit::HeldWindow<QVSelectPathWindowController> m_selectPathWindowCtrl;
    QPointer<QFileDialog> m_openPanel;
    plat::TimerHandle m_pickerDelay;
    QWidget *m_entryArea = nullptr;
};
