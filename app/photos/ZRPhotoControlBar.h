// The photo viewer's button bar: previous, next, turn left, turn right, save, delete and full screen on a
// dark grey strip 400 wide. It knows nothing of photos: each button calls the callback its owner set.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <functional>

// An image button: the image shows the pointer's state (0 inside, 1 pressed, 2 released, 3 outside) while
// the button is enabled, else the button's disabled image; it draws nothing but its image and never takes
// the keyboard. Its kind and images come from its identifier.
class ZRPhotoBtn final : public QToolButton {
  public:
    ZRPhotoBtn(const QString &identifier, QWidget *parent);
    void setMyEnabled(bool on);
    bool myEnabled() const { return m_myEnabled; }
    void setIsFullScreen(bool full);  // the full-screen button only
    void setMouseState(int64_t state) { m_mouseState = state; }
    int64_t mouseState() const { return m_mouseState; }
    int64_t btnType() const { return m_btnType; }
    void setCurrentImg();
    QString identifier() const { return m_identifier; }
    // The name of the image shown (what tests and the gallery look at).
    QString currentImageName() const { return m_currentImage; }

  protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;

  private:
    void setImages(const QString &base);
    QString m_identifier;
    int64_t m_btnType = -1;
    int64_t m_mouseState = 3;
    bool m_myEnabled = true;
    QStringList m_mouseStateImgs;  // by mouse state
    QString m_disabledImg;         // empty: the image it has stays
    QString m_currentImage;
    QPixmap m_pixmap;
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
