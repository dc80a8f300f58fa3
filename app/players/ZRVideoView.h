// The picture of a movie: the latest decoded frame, scaled to fit on black. Mouse events pass through to
// the input overlay beneath it.
#pragma once

#include <QImage>
#include <QWidget>

class ZRVideoView final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRVideoView(QWidget *parent = nullptr);
    void setFrame(const QImage &frame);
    const QImage &frame() const { return m_frame; }
    int framesShown() const { return m_frames; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage m_frame;
    int m_frames = 0;
};
