// The photo viewer's window: dark, resizable, able to go full screen; it holds the viewer's content and
// tells it when it closes or changes full screen. PhotoViewers::install() puts the viewer behind the
// makers the file views use.
#pragma once

#include <QPointer>
#include <QWidget>

#include "photos/ZRNewPhotoWidget.h"

class ZRPhotoShowWindow final : public QWidget {
  public:
    explicit ZRPhotoShowWindow(QWidget *parent = nullptr);
    void setContent(ZRNewPhotoWidget *content);
    ZRNewPhotoWidget *content() const { return m_content; }

  protected:
    void keyPressEvent(QKeyEvent *) override;
    void closeEvent(QCloseEvent *) override;
    void changeEvent(QEvent *) override;

  private:
    QPointer<ZRNewPhotoWidget> m_content;
    bool m_wasFullScreen = false;
};

namespace PhotoViewers {
// Installs the thumbnail fetcher, the photo store and the photo viewer's makers (main thread, at start).
void install();
}  // namespace PhotoViewers
