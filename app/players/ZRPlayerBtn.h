// A player button that swaps its own pictures on hover and by kind (play/pause, steps, subtitles or play
// mode, window buttons). Its kind comes from its identifier, as the bars set it.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QStringList>

#include "platform/NotificationCenter.h"

class ZRPlayerBtn final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ZRPlayerBtn(const QString &identifier, QWidget *parent = nullptr);

    int64_t mbType() const { return m_mbType; }
    int64_t mStat() const { return m_mStat; }
    // The names of the four pictures now in use (by mouse state).
    QStringList mouseImageNames() const { return m_mouseImages; }
    QString currentImageName() const { return m_mouseImages.value(int(m_mStat)); }

    void setCurrentImage();
    void setCurrntStat(int64_t stat);
    void changePlayOrPauseImage(bool playing);
    void choisePlayTypeWithModel(int64_t mode);
    void choiseToPlayMusicBtn();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    void createUI(const QString &identifier);
    int64_t m_mbType = 0;
    int64_t m_mStat = 0;
    QStringList m_mouseImages;
    QList<QStringList> m_stateImages;
    QPixmap m_current;
    plat::ObserverToken m_beginToken;
};
