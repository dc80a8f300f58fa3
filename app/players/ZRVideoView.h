// The picture of a movie: the latest decoded frame, scaled to fit on black. Mouse events pass through to
// the input overlay beneath it.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class ZRVideoView final : public QWidget {
    Q_OBJECT
    // What the program's test driver reads as this view's text: "no picture", or the frame's size and how
    // many frames were shown.
    Q_PROPERTY(QString text READ pictureText)
  public:
    explicit ZRVideoView(QWidget *parent = nullptr);
    void setFrame(const QImage &frame);
    const QImage &frame() const { return m_frame; }
    int framesShown() const { return m_frames; }
    QString pictureText() const;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage m_frame;
    int m_frames = 0;
};
