// The photo viewer's button bar: previous, next, turn left, turn right, save, delete and full screen on a
// dark grey strip 400 wide. It knows nothing of photos: each button calls the callback its owner set.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>

class ZRPhotoBtn final : public QToolButton {
  public:
    ZRPhotoBtn(const QString &identifier, QWidget *parent);
    void setMyEnabled(bool on) { setEnabled(on); }
    void setIsFullScreen(bool full);  // the full-screen button only
    QString identifier() const { return m_identifier; }

  private:
    void refresh();
    QString m_identifier;
    bool m_fullScreen = false;
};

class ZRPhotoControlBar final : public QWidget {
  public:
    explicit ZRPhotoControlBar(QWidget *parent = nullptr);
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 60;

    ZRPhotoBtn *previousBtn, *nextBtn, *leftRotationBtn, *rightRotationBtn, *downloadBtn, *deleteBtn,
        *fullScreenBtn;
    std::function<void()> goLeft, goRight, makeLeftRotation, makeRightRotation, downloadPhoto, deletePhoto,
        fullScreen;

  protected:
    void paintEvent(QPaintEvent *) override;
};
